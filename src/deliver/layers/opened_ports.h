#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers {

// The ports a layer opened and must close. Thread-safe.
class OpenedPorts {
 public:
  // Opens `port` and keeps it: the port, or the error of its Open (then it
  // is not kept).
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> OpenAndKeep(std::shared_ptr<Out> port);
  // Keeps a port that is open already.
  void Keep(std::shared_ptr<Out> port);
  // Closes every port kept, in the order they were kept, also after one
  // fails; the first failure comes back. The ports stay kept (closing again
  // does nothing more than a port's own second Close).
  platform::Error CloseAll();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Out>> ports_;
};

}  // namespace tembro::layers
