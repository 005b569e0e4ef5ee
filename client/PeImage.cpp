#include "client/PeImage.h"

namespace talvarine::client {

PeImage ReadPeImage(const uint8_t*, size_t)
{
    PeImage image;
    image.problem = "not read yet";
    return image;
}

std::string MachineName(uint16_t) { return {}; }

} // namespace talvarine::client
