// The JACK layer on a private JACK server: the destinations it lists (other
// programs' MIDI inputs, never Tembro's own) and the ports it opens by their
// address.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/jack/jack_layer.h"
#include "deliver/layers/jack_receiver.h"
#include "deliver/layers/layer.h"
#include "deliver/layers/system/available.h"
#include "support/jack_server.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tembro::layers::Destination;
using tembro::testing::JackReceiver;
using tembro::testing::UniqueName;

// The layer's destinations; fails the test when it cannot list.
std::vector<Destination> Listed(tembro::layers::Layer& layer) {
  auto listed = layer.Destinations();
  EXPECT_TRUE(listed) << listed.error().Text();
  return listed ? *listed : std::vector<Destination>{};
}

// Runs `fn` with JACK_DEFAULT_SERVER naming a server that is not there.
template <typename Fn>
void WithoutServer(Fn fn) {
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tembro-no-such-server", 1), 0);
  fn();
  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

TEST(IsOwnClient, TembroAndItsOwnClientsOnly) {
  struct Case {
    const char* client;
    bool own;
  };
  const Case cases[] = {
      {"Tembro", true},
      {"Tembro destination", true},
      {"Tembro synthesizer", true},
      {"Tembro-01", true},  // how JACK renames a second "Tembro"
      {"Tembrooo", false},
      {"tembro", false},
      {"My Tembro", false},
      {"Tembr", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tembro::layers::IsOwnClient(c.client), c.own) << c.client;
}

class JackLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { TEMBRO_SKIP_WITHOUT_JACK(); }
  std::shared_ptr<tembro::layers::jack::JackLayer> layer_ = tembro::layers::jack::MakeLayer();
};

TEST_F(JackLayerTest, ListsOtherProgramsInputsByFullNameButNeverTembrosOwn) {
  EXPECT_EQ(layer_->Name(), "JACK");
  EXPECT_EQ(layer_->Kind(), tembro::layers::LayerKind::Jack);
  struct Case {
    std::string client;
    bool listed;
  };
  const std::vector<Case> cases = {
      {UniqueName("tembro-test-in"), true},
      {UniqueName("Tembrooo"), true},
      {UniqueName("Tembro"), false},
      {UniqueName("Tembro synthesizer"), false},
      {UniqueName("Tembro destination"), false},
  };
  std::vector<std::unique_ptr<JackReceiver>> inputs;
  for (const Case& c : cases) {
    inputs.push_back(std::make_unique<JackReceiver>(c.client));
    inputs.back()->OpenUnconnected();
  }
  // Tembro's own virtual port is an output: it is not a destination either.
  const std::string own = UniqueName("Tembro");
  auto port = layer_->OpenVirtualOut(own);
  ASSERT_TRUE(port) << port.error().Text();

  const auto listed = Listed(*layer_);
  for (const Case& c : cases) {
    const std::string full = c.client + ":in";
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&full](const Destination& d) { return d.name == full; });
    EXPECT_EQ(it != listed.end(), c.listed) << full;
    if (it != listed.end()) {
      EXPECT_EQ(*it, (Destination{full, "JACK", full}));
    }
  }
  for (const Destination& d : listed) {
    EXPECT_NE(d.name.rfind(own + ":", 0), 0u) << d.name;
    EXPECT_FALSE(tembro::layers::IsOwnClient(d.name.substr(0, d.name.find(':')))) << d.name;
  }
  EXPECT_FALSE(layer_->Close());
  EXPECT_FALSE((*port)->IsOpen()) << "Close leaves the virtual port open";
}

TEST_F(JackLayerTest, ADestinationOpenedByItsAddressGetsTheBytes) {
  JackReceiver destination;
  destination.OpenUnconnected();
  const auto listed = Listed(*layer_);
  const auto it = std::find_if(listed.begin(), listed.end(), [&destination](const Destination& d) {
    return d.name == destination.Name() + ":in";
  });
  ASSERT_NE(it, listed.end()) << "the receiver's input is not listed";

  auto made = layer_->DestinationOut(it->address);
  ASSERT_TRUE(made) << made.error().Text();
  auto port = *made;
  EXPECT_FALSE(port->IsOpen()) << "opened before Open";
  ASSERT_FALSE(port->Open());
  EXPECT_TRUE(port->IsOpen());
  ASSERT_TRUE(destination.Sync([&port](const Bytes& m) { (void)port->Send(m); }));

  const std::vector<Bytes> msgs = {
      {0x90, 0x3C, 0x64}, {0xC3, 0x05}, {0xE0, 0x00, 0x40}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}};
  for (const auto& m : msgs) EXPECT_FALSE(port->Send(m));
  ASSERT_TRUE(destination.WaitForCount(msgs.size()));
  EXPECT_TRUE(destination.WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(destination.Received(), msgs);

  // The layer does not keep it: its owner closes it.
  EXPECT_FALSE(layer_->Close());
  EXPECT_TRUE(port->IsOpen());
  EXPECT_FALSE(port->Close());
  EXPECT_TRUE(platform::Is(port->Send(msgs[0]), tembro::layers::ErrPortClosed()));
}

TEST_F(JackLayerTest, AnAddressThatIsNotThereDoesNotOpen) {
  const std::string gone = UniqueName("tembro-gone") + ":in";
  auto made = layer_->DestinationOut(gone);
  ASSERT_TRUE(made) << made.error().Text();
  const auto err = (*made)->Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "can't connect to JACK port \"" + gone + "\": there is no such port");
  EXPECT_FALSE((*made)->IsOpen());
  EXPECT_TRUE(platform::Is((*made)->Send(Bytes{0x90, 1, 1}), tembro::layers::ErrPortClosed()));
}

TEST_F(JackLayerTest, WithoutAServerNothingIsListedOrOpened) {
  WithoutServer([this] {
    const std::string want = "no JACK server is running under the name \"tembro-no-such-server\"";
    auto listed = layer_->Destinations();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().Text(), want);
    auto port = layer_->OpenVirtualOut("Tembro");
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().Text(), want);
    auto dest = layer_->DestinationOut("fluidsynth-midi:midi_00");
    ASSERT_TRUE(dest);
    const auto err = (*dest)->Open();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), want);
  });
}

// Without an ALSA sequencer the program's port lands on JACK, and the JACK
// layer is among those whose destinations are listed.
TEST_F(JackLayerTest, WithoutAnAlsaSequencerThePortOpensOnJack) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const std::string name = UniqueName("Tembro");
  auto opened = tembro::layers::OpenOnFirstLayer(name);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->layer->Kind(), tembro::layers::LayerKind::Jack);
  EXPECT_EQ(opened->layer->Name(), "JACK");
  JackReceiver receiver;
  ASSERT_TRUE(receiver.Connect(name + ":" + name));
  auto port = opened->port;
  ASSERT_TRUE(receiver.Sync([&port](const Bytes& m) { (void)port->Send(m); }));
  EXPECT_FALSE(opened->layer->Close());
  EXPECT_FALSE(port->IsOpen());

  std::vector<std::string> names;
  for (const auto& layer : tembro::layers::DestinationLayers()) names.push_back(layer->Name());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "JACK");
}

// A JACK server of the test's own with a 1024-frame period (21 ms at
// 48 kHz), under JACK_DEFAULT_SERVER while it lives: the dummy driver's
// clock lags the wall clock by milliseconds on a loaded machine, which a
// period this long absorbs.
class LongPeriodServer {
 public:
  LongPeriodServer() {
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    saved_ = old ? old : "";
    up_ = server_.Start();
    ::setenv("JACK_DEFAULT_SERVER", server_.Name().c_str(), 1);
  }
  ~LongPeriodServer() {
    server_.Stop();
    ::setenv("JACK_DEFAULT_SERVER", saved_.c_str(), 1);
  }
  LongPeriodServer(const LongPeriodServer&) = delete;
  LongPeriodServer& operator=(const LongPeriodServer&) = delete;
  bool Up() const { return up_; }

 private:
  tembro::support::JackServer server_{"tembro-test-long", 1024};
  std::string saved_;
  bool up_ = false;
};

// A JACK MIDI input that notes the frame each event arrives at (the cycle's
// first frame plus the event's offset) and its second byte.
class FrameRecorder {
 public:
  struct Arrival {
    jack_nframes_t cycle;   // the cycle's first frame
    jack_nframes_t offset;  // the event's frame in it
    unsigned char tag;
  };
  FrameRecorder() : name_(UniqueName("tembro-test-frames")) {
    client_ = jack_client_open(name_.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &FrameRecorder::process, this);
    jack_set_xrun_callback(
        client_,
        [](void* arg) {
          static_cast<FrameRecorder*>(arg)->xruns_.fetch_add(1);
          return 0;
        },
        this);
    if (in_ == nullptr || jack_activate(client_) != 0) Close();
  }
  ~FrameRecorder() { Close(); }
  void Close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }
  bool Ok() const { return client_ != nullptr; }
  std::string Input() const { return name_ + ":in"; }
  double Rate() const { return jack_get_sample_rate(client_); }
  size_t Count() const { return count_.load(std::memory_order_acquire); }
  void Reset() {
    count_.store(0, std::memory_order_release);
    xruns_.store(0);
  }
  // Cycles the server ran late since the last Reset.
  int XRuns() const { return xruns_.load(); }
  Arrival At(size_t i) const { return got_[i]; }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<FrameRecorder*>(arg);
    void* buf = jack_port_get_buffer(self->in_, frames);
    const jack_nframes_t start = jack_last_frame_time(self->client_);
    const uint32_t n = jack_midi_get_event_count(buf);
    for (uint32_t i = 0; i < n; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buf, i) != 0) continue;
      const size_t k = self->count_.load(std::memory_order_relaxed);
      if (k >= self->got_.size()) break;
      self->got_[k] = {start, ev.time, ev.size > 1 ? ev.buffer[1] : uint8_t{0}};
      self->count_.store(k + 1, std::memory_order_release);
    }
    return 0;
  }

  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::array<Arrival, 256> got_{};
  std::atomic<size_t> count_{0};
  std::atomic<int> xruns_{0};
};

// Each message goes at the frame of its own time, one period later, not at
// the start of the next cycle: sent 1.7 ms apart (several to a cycle), they
// arrive in order at distinct frames spread over their cycles, not heaped at
// each cycle's first frame. How close each frame is to its time depends on
// the server's clock (the dummy driver's wanders under load): it is printed,
// and measured by bench_frames.
TEST_F(JackLayerTest, AMessageGoesAtTheFrameOfItsTime) {
  LongPeriodServer server;
  ASSERT_TRUE(server.Up()) << "jackd did not start";
  FrameRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  auto layer = tembro::layers::jack::MakeLayer();
  const auto listed = Listed(*layer);
  const auto it = std::find_if(listed.begin(), listed.end(), [&recorder](const Destination& d) {
    return d.name == recorder.Input();
  });
  ASSERT_NE(it, listed.end()) << "the recorder's input is not listed";
  auto made = layer->DestinationOut(it->address);
  ASSERT_TRUE(made) << made.error().Text();
  auto port = *made;
  ASSERT_FALSE(port->Open());
  // A connection carries from a later cycle on.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder.Count() == 0 && std::chrono::steady_clock::now() < limit) {
    (void)port->Send(Bytes{0xF0, 0x7D, 0x54, 0xF7});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(recorder.Count(), 0u) << "the connection never carried";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  recorder.Reset();

  constexpr int kCount = 40;
  const auto step = std::chrono::microseconds(1700);
  const auto first = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  for (int i = 0; i < kCount; ++i) {
    const auto due = first + i * step;
    std::this_thread::sleep_until(due);
    ASSERT_FALSE(port->SendAt(Bytes{0x90, static_cast<unsigned char>(i), 100}, due));
  }
  const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder.Count() < kCount && std::chrono::steady_clock::now() < waitEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(recorder.Count(), size_t{kCount});
  std::vector<double> errors;
  const double framesPerStep = recorder.Rate() * 1700e-6;
  int atCycleStart = 0;
  int sharedFrames = 0;
  for (int i = 0; i < kCount; ++i) {
    const auto a = recorder.At(i);
    ASSERT_EQ(a.tag, i) << "out of order";
    atCycleStart += a.offset == 0 ? 1 : 0;
    if (i > 0 && a.cycle == recorder.At(i - 1).cycle) {
      EXPECT_GE(a.offset, recorder.At(i - 1).offset) << "out of order within a cycle";
      sharedFrames += a.offset == recorder.At(i - 1).offset ? 1 : 0;
    }
    const auto since =
        static_cast<int32_t>(a.cycle + a.offset - recorder.At(0).cycle - recorder.At(0).offset);
    errors.push_back(since - i * framesPerStep);
  }
  std::sort(errors.begin(), errors.end());
  std::printf("frame errors: 10th to 90th percentile %.1f frames (1.7 ms = %.1f frames)\n",
              errors[kCount * 9 / 10] - errors[kCount / 10], framesPerStep);
  // A cycle that ran late (the server could not keep up) may hold messages
  // whose frames have passed; they go at its first free frame.
  if (recorder.XRuns() > 0) {
    std::printf("the server ran %d cycles late: placement not judged\n", recorder.XRuns());
  } else {
    // Heaped at each cycle's start, nearly every one would be at frame 0 and
    // share its frame with the one before.
    EXPECT_LT(atCycleStart, kCount / 4) << atCycleStart << " of " << kCount << " at frame 0";
    EXPECT_LT(sharedFrames, kCount / 4) << sharedFrames << " messages on the frame before's";
  }
  EXPECT_FALSE(port->Close());
}

}  // namespace
