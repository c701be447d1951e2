/*
 * Implements the layer interface without state or a MIDI backend: listing destinations succeeds
 * with an empty vector, while both ways of opening a port fail.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

// A layer with no ports of its own, for benchmarks that hand Output a port.
class NoLayer : public tembro::layers::Layer {
 public:
  tembro::layers::LayerKind Kind() const override { return tembro::layers::LayerKind::Other; }
  std::string Name() const override { return "none"; }
  // The name is ignored, so the caller gets an error rather than a null port.
  platform::Result<std::shared_ptr<tembro::layers::Out>> OpenVirtualOut(std::string_view) override {
    return platform::Error::New("none: no ports");
  }
  platform::Result<std::vector<tembro::layers::Destination>> Destinations() override {
    return std::vector<tembro::layers::Destination>{};
  }
  platform::Result<std::shared_ptr<tembro::layers::Out>> DestinationOut(std::string_view) override {
    return platform::Error::New("none: no ports");
  }
  // No member holds a resource, so repeated calls are harmless.
  platform::Error Close() override { return {}; }
};
