#include "client/RecordReader.h"

namespace talvarine::client {

bool ScanRecord::operator==(const ScanRecord& o) const
{
    return id == o.id && name == o.name && vendor == o.vendor && product == o.product && version == o.version &&
           error == o.error && numInputs == o.numInputs && numOutputs == o.numOutputs && wantsMidi == o.wantsMidi &&
           sendsMidi == o.sendsMidi && platform == o.platform && audio64 == o.audio64 && category == o.category &&
           synthEdit == o.synthEdit && hasShellsBlock == o.hasShellsBlock && shells == o.shells;
}

std::optional<ScanRecord> ReadRecord(const std::vector<std::string>&, std::string& failure)
{
    failure = "unreadable record line 1";
    return std::nullopt;
}

} // namespace talvarine::client
