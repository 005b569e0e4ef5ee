#include "client/TextRepair.h"

namespace talvarine::client {

std::string RepairPluginText(std::u16string_view) { return {}; }

} // namespace talvarine::client
