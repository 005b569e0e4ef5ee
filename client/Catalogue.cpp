#include "client/Catalogue.h"

#include <nlohmann/json.hpp>

namespace talvarine::client {

std::string WriteCatalogueJson(const Catalogue&) { return nlohmann::ordered_json::object().dump(); }
bool ReadCatalogueJson(std::string_view, Catalogue&, std::string& failure)
{
    failure = "not read yet";
    return false;
}
std::string IsoUtcFromFileTime(uint64_t) { return {}; }

} // namespace talvarine::client
