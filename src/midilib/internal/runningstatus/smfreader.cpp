/*
 * Makes a running-status tracker that starts from a given status.
 */
#include "midilib/internal/runningstatus/smfreader.h"

namespace midilib::runningstatus {

SMFReader MakeSMFReader(uint8_t status) noexcept {
  SMFReader r;
  // A data byte such as 0x40, or a system byte such as 0xF0, starts with none.
  r.status_ = (status >= 0x80 && status <= 0xEF) ? status : 0;
  return r;
}

}  // namespace midilib::runningstatus
