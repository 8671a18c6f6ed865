#include "link/port_holders.h"

namespace corvane {
namespace {

// Windows opens a serial port for one program only: a port another program
// holds is refused by the open itself.
class NoPortHolders : public PortHolderFinder {
public:
    std::optional<PortHolder> otherHolder(const std::string&) const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<PortHolderFinder> systemPortHolderFinder() { return std::make_unique<NoPortHolders>(); }

}  // namespace corvane
