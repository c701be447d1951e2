#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/layers/driver.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::rtmidi {

struct ClientMaker;  // client.h

// Which of RtMidi's APIs a driver may use.
enum class Layers {
  All,     // every compiled API, RtMidi's default first
  NoJack,  // every compiled API but JACK (which another driver serves)
};

// The driver over RtMidi. Its ports serialise their own calls, so one port may
// be used from several threads; closing a port waits for a send in flight.
class Driver final : public layers::Driver, public std::enable_shared_from_this<Driver> {
 public:
  // Closes every port this driver opened, in the order of opening (also ports
  // already closed, which do nothing). Failures come back as one CloseErrors
  // error; one failing port does not keep the others open.
  platform::Error Close() override;
  // Input ports are not available from this driver: always an error.
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<layers::In>>> Ins() override;
  // The system's output devices, each with its index and name, not opened.
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<layers::Out>>> Outs() override;
  // Always "rtmididrv".
  std::string String() const override;

  // The output devices of every MIDI layer RtMidi reaches here (the ALSA
  // sequencer's ports that accept input, the JACK MIDI inputs), listed afresh,
  // not opened. Each port opens on its own layer (out::Layer names it) and is
  // looked up again by name when it opens. Layers that are not there are
  // skipped; so are ports whose names begin with one of `exclude`.
  [[nodiscard]] std::vector<std::shared_ptr<layers::Out>> Destinations(
      const std::vector<std::string>& exclude);

  // Creates an RtMidi client called `name` and opens a virtual output port of
  // that name on it. The client is made with RtMidi's default API; where that
  // API cannot be created at all, the other compiled APIs are tried in turn.
  // Errors: "can't open default MIDI out: <RtMidi text of the default API>",
  // "can't open virtual out port: <RtMidi text>".
  [[nodiscard]] platform::Result<std::shared_ptr<layers::Out>> OpenVirtualOut(
      std::string_view name);

 private:
  friend std::shared_ptr<Driver> NewWith(std::shared_ptr<const ClientMaker> maker, Layers layers);
  Driver(std::shared_ptr<const ClientMaker> maker, Layers layers)
      : maker_(std::move(maker)), layers_(layers) {}
  void adopt(std::shared_ptr<layers::Port> port);
  // What a port of this driver calls when it opens: adopt, while the driver
  // is there.
  std::function<void(std::shared_ptr<layers::Port>)> adopter();

  const std::shared_ptr<const ClientMaker> maker_;
  const Layers layers_;
  std::mutex mu_;
  // Every port this driver opened, in order; never shrinks.
  std::vector<std::shared_ptr<layers::Port>> opened_;
};

// A driver with no opened ports.
std::shared_ptr<Driver> New(Layers layers = Layers::All);
// A driver with no opened ports whose clients, and its ports' clients, come
// from `maker` instead of RtMidi (how a test stands in clients that fail).
std::shared_ptr<Driver> NewWith(std::shared_ptr<const ClientMaker> maker,
                                Layers layers = Layers::All);

// The display name of the MIDI layer a driver with `layers` tries first
// ("ALSA" on Linux).
std::string FirstLayerName(Layers layers);

// The MIDI layer a port of this driver is on ("ALSA", "JACK", ...); "" for a
// port of another driver or one listed on no particular layer.
std::string LayerOf(const layers::Port& port);

// Several closing failures as one: its text is "no errors" when empty, else
// "the following closing errors occured:\n" and each failure's text followed
// by "\n".
class CloseErrors {
 public:
  explicit CloseErrors(std::vector<platform::Error> errs) : errs_(std::move(errs)) {}
  const std::vector<platform::Error>& Errors() const { return errs_; }
  std::string Text() const;
  // As one error value, with the first failure as its cause (so Is finds it);
  // empty when there are no failures.
  platform::Error ToError() const;

 private:
  std::vector<platform::Error> errs_;
};

}  // namespace tembro::layers::rtmidi
