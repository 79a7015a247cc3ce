#include "snapshot/SnapshotToJpeg.h"

namespace brisvane {

SnapshotResult SnapshotToJpeg(IViewObject*, const std::string&, int, int, int, int, std::uint8_t) {
  return {SnapshotFailure::NoSource, "not built yet"};
}

}  // namespace brisvane
