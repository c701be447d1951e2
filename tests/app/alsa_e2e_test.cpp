// The real program on the ALSA sequencer. Not a CTest test: these need an
// ALSA sequencer, which scripts/alsa-tests provides (in a virtual machine where
// this machine has none) and runs them through tests/alsa/suite.sh.
//   NoMidiLayer.*  with neither an ALSA sequencer nor a JACK server
//   AlsaAlone.*    with the ALSA sequencer only
//   AlsaPlayer.*   with the ALSA sequencer and a JACK server (JACK_DEFAULT_SERVER)
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QRegularExpression>

#include "midi/reader.h"
#include "support/note_off_burst.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// A client of the ALSA sequencer: lists the clients and their ports, and
// records what reaches its one input port, as raw bytes with the time of
// arrival. A thread of its own reads the events as they come.
class AlsaReceiver {
 public:
  struct Port {
    int client = -1;
    int port = -1;
    std::string name;
    unsigned caps = 0;
  };
  struct Client {
    int id = -1;
    std::string name;
    std::vector<Port> ports;
  };
  struct Arrival {
    Bytes bytes;
    Clock::time_point at;
  };

  bool Open() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq_, "tembro-alsa-test");
    // The largest input pool the kernel allows (the default holds 200 events):
    // when it overflows, ALSA drops the events and empties it.
    if (snd_seq_set_client_pool_input(seq_, 2000) < 0) return false;
    port_ =
        snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0 || snd_midi_event_new(1 << 16, &decoder_) < 0) return false;
    snd_midi_event_no_status(decoder_, 1);  // every message with its status byte
    reader_ = std::thread([this] { read(); });
    return true;
  }

  ~AlsaReceiver() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  std::vector<Client> Clients() {
    std::vector<Client> all;
    snd_seq_client_info_t* ci;
    snd_seq_port_info_t* pi;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    snd_seq_client_info_set_client(ci, -1);
    while (snd_seq_query_next_client(seq_, ci) >= 0) {
      Client c{snd_seq_client_info_get_client(ci), snd_seq_client_info_get_name(ci), {}};
      snd_seq_port_info_set_client(pi, c.id);
      snd_seq_port_info_set_port(pi, -1);
      while (snd_seq_query_next_port(seq_, pi) >= 0) {
        c.ports.push_back({c.id, snd_seq_port_info_get_port(pi), snd_seq_port_info_get_name(pi),
                           snd_seq_port_info_get_capability(pi)});
      }
      all.push_back(std::move(c));
    }
    return all;
  }

  // The clients called `name`, once at least one is there.
  std::vector<Client> WaitForClient(const std::string& name, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (true) {
      std::vector<Client> found;
      for (Client& c : Clients()) {
        if (c.name == name) found.push_back(std::move(c));
      }
      if (!found.empty() || Clock::now() >= end) return found;
      std::this_thread::sleep_for(20ms);
    }
  }

  bool SubscribeTo(const Port& source) {
    return snd_seq_connect_from(seq_, port_, source.client, source.port) >= 0;
  }

  std::vector<Arrival> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

  // Waits until `n` messages have arrived and then a little longer, so that
  // a surplus would show; returns what arrived.
  std::vector<Arrival> WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Received().size() < n && Clock::now() < end) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    return Received();
  }

  // Sequencer events that were not MIDI messages (none are expected).
  int Foreign() const { return foreign_.load(); }
  // Times the input pool overflowed and ALSA dropped what it held: this
  // receiver did not keep up, whatever the sender did.
  int Overruns() const { return overruns_.load(); }

 private:
  void read() {
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    unsigned char buf[1 << 16];
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      snd_seq_event_t* ev = nullptr;
      int got;
      while ((got = snd_seq_event_input(seq_, &ev)) >= 0 && ev != nullptr) {
        const auto at = Clock::now();
        const long n = snd_midi_event_decode(decoder_, buf, sizeof buf, ev);
        if (n <= 0) {
          ++foreign_;
          continue;
        }
        std::lock_guard lock(mu_);
        received_.push_back({Bytes(buf, buf + n), at});
      }
      if (got == -ENOSPC) ++overruns_;
    }
  }

  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* decoder_ = nullptr;
  int port_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<int> foreign_{0};
  std::atomic<int> overruns_{0};
  std::mutex mu_;
  std::vector<Arrival> received_;
};

std::vector<Bytes> BytesOf(const std::vector<AlsaReceiver::Arrival>& v, std::size_t from,
                           std::size_t to) {
  std::vector<Bytes> out;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) out.push_back(v[i].bytes);
  return out;
}

// The ports of the JACK server under JACK_DEFAULT_SERVER whose names match
// `pattern`; false when no server answers.
bool JackPorts(const char* pattern, std::vector<std::string>* ports) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("tembro-alsa-test", JackNoStartServer, &status);
  if (c == nullptr) return false;
  ports->clear();
  if (const char** found = jack_get_ports(c, pattern, nullptr, 0)) {
    for (const char** p = found; *p != nullptr; ++p) ports->emplace_back(*p);
    jack_free(found);
  }
  jack_client_close(c);
  return true;
}

std::string Describe(const std::vector<AlsaReceiver::Client>& clients) {
  std::string s;
  for (const auto& c : clients) {
    s += std::to_string(c.id) + " \"" + c.name + "\":";
    for (const auto& p : c.ports) s += " " + std::to_string(p.port) + " \"" + p.name + "\"";
    s += "\n";
  }
  return s;
}

// ---------------------------------------------------------------------------

// The layers that the start-up failure line must name. JACK is named once the
// line tells what each layer answered; until then its absence is only noted.
// To require it, set `required` to true.
struct Layer {
  const char* name;
  bool required;
};
constexpr Layer kNamedLayers[] = {{"ALSA", true}, {"JACK", true}};

TEST(NoMidiLayer, StartUpFailureLineHasTheLoggersFormatAndNamesTheLayers) {
  if (::access("/dev/snd/seq", F_OK) == 0) {
    GTEST_SKIP() << "/dev/snd/seq is there: this test needs a machine without an ALSA sequencer";
  }
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
  env.insert("JACK_NO_START_SERVER", "1");
  TembroProcess tembro(env);
  ASSERT_TRUE(tembro.Start());
  ASSERT_TRUE(tembro.WaitExit(120s)) << "the program did not end";
  EXPECT_FALSE(tembro.CrashExit());
  EXPECT_EQ(tembro.ExitCode(), 1);
  EXPECT_FALSE(tembro.Lines().contains("app")) << "an application object was made";

  const QString err = tembro.Stderr();
  static const QRegularExpression kLine(
      QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} MIDI init failed: "
                     "cannot create virtual MIDI out port \"Tembro\": ([^\n]+)\n$"));
  const QRegularExpressionMatch m = kLine.match(err);
  ASSERT_TRUE(m.hasMatch()) << "standard error is not the one log line:\n" << err.toStdString();
  const QString why = m.captured(1);
  for (const Layer& layer : kNamedLayers) {
    if (layer.required) {
      EXPECT_TRUE(why.contains(QLatin1String(layer.name)))
          << layer.name << ": " << why.toStdString();
    } else if (!why.contains(QLatin1String(layer.name))) {
      std::printf("note: the line does not name %s yet: %s\n", layer.name, qPrintable(why));
    }
  }
}

// ---------------------------------------------------------------------------

// The ALSA sequencer alone (the JACK server named is not there): the player
// runs on it, with or without other ports on the sequencer.
TEST(AlsaAlone, ThePlayerStartsOnTheSequencer) {
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
  env.insert("JACK_NO_START_SERVER", "1");
  TembroProcess tembro(env);
  ASSERT_TRUE(tembro.Start());
  const QString window = tembro.WaitLine("window ", 120s);
  ASSERT_FALSE(window.isEmpty()) << "no window; stderr:\n" << tembro.Stderr().toStdString();
  AlsaReceiver receiver;
  ASSERT_TRUE(receiver.Open()) << "cannot open the ALSA sequencer";
  EXPECT_EQ(receiver.WaitForClient("Tembro", 30s).size(), 1u) << Describe(receiver.Clients());
  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(60s));
  EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
}

// The player, started with a JACK server beside the ALSA sequencer.
class AlsaPlayer : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> jackPorts;
    ASSERT_TRUE(JackPorts(".*", &jackPorts))
        << "no JACK server answers under JACK_DEFAULT_SERVER: these tests need one beside ALSA";
    // The player first: the MIDI layer it takes must not depend on this
    // receiver's port.
    ASSERT_TRUE(tembro_.Start());
    const QString window = tembro_.WaitLine("window ", 120s);
    ASSERT_FALSE(window.isEmpty()) << "no window; stderr:\n" << tembro_.Stderr().toStdString();
    ASSERT_TRUE(receiver_.Open()) << "cannot open the ALSA sequencer";
  }

  AlsaReceiver receiver_;
  TembroProcess tembro_{HeadlessEnvironment()};
};

TEST_F(AlsaPlayer, ClientAndPortAreBothNamedTembro) {
  const auto clients = receiver_.WaitForClient("Tembro", 30s);
  ASSERT_EQ(clients.size(), 1u) << Describe(receiver_.Clients());
  ASSERT_EQ(clients[0].ports.size(), 1u) << Describe(clients);
  const AlsaReceiver::Port& port = clients[0].ports[0];
  EXPECT_EQ(port.name, "Tembro");
  // Others read from it and subscribe to it.
  const unsigned want = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  EXPECT_EQ(port.caps & want, want) << "capabilities " << port.caps;
}

TEST_F(AlsaPlayer, AlsaIsChosenWhenAJackServerRunsToo) {
  EXPECT_EQ(receiver_.WaitForClient("Tembro", 30s).size(), 1u) << Describe(receiver_.Clients());
  std::vector<std::string> onJack;
  ASSERT_TRUE(JackPorts("Tembro", &onJack));
  EXPECT_TRUE(onJack.empty()) << "a port on JACK: " << onJack.front();
}

// The file's events as the player must send them, in order.
std::vector<Bytes> FileEvents(const std::string& file) {
  auto info = midi::ReadFile(file);
  EXPECT_TRUE(info) << info.error().Text();
  std::vector<Bytes> events;
  if (!info) return events;
  for (const midi::Event& e : *info->Events) {
    events.emplace_back(e.RawData.data(), e.RawData.data() + e.RawData.size());
  }
  return events;
}

// What a run from the start sends: Reset All Controllers on each channel the
// file uses, then the file's events.
std::vector<Bytes> FromTheStart(const std::vector<Bytes>& events) {
  bool used[16] = {};
  for (const Bytes& m : events) {
    if (m[0] >= 0x80 && m[0] < 0xF0) used[m[0] & 0x0F] = true;
  }
  std::vector<Bytes> out;
  for (int ch = 0; ch < 16; ++ch) {
    if (used[ch]) out.push_back({static_cast<uint8_t>(0xB0 | ch), 0x79, 0x00});
  }
  out.insert(out.end(), events.begin(), events.end());
  return out;
}

// True when `got` starts with `events[0..k)` for some k < events.size(),
// followed by the whole note-off burst; after the burst only Control Change
// messages may follow (the controllers that a pause may also reset).
testing::AssertionResult FileStartThenBurst(const std::vector<Bytes>& got,
                                            const std::vector<Bytes>& events) {
  const std::vector<Bytes> burst = support::NoteOffBurst();
  auto burstAt = [&](std::size_t k) {
    return got.size() >= k + burst.size() &&
           std::equal(burst.begin(), burst.end(), got.begin() + static_cast<long>(k));
  };
  std::size_t k = 0;
  while (!burstAt(k) && k < got.size() && k < events.size() && got[k] == events[k]) ++k;
  if (!burstAt(k)) {
    return testing::AssertionFailure() << got.size() << " messages: the file's first " << k
                                       << " events, then no complete note-off burst";
  }
  if (k >= events.size()) return testing::AssertionFailure() << "the whole file, no pause";
  for (std::size_t i = k + burst.size(); i < got.size(); ++i) {
    if (got[i].size() != 3 || (got[i][0] & 0xF0) != 0xB0) {
      return testing::AssertionFailure()
             << "after the burst, message " << i << " is not a controller";
    }
  }
  return testing::AssertionSuccess() << k << " events, then the burst";
}

TEST_F(AlsaPlayer, AFileReachesASubscriberByteExactAndOnTime) {
  const std::string file = std::string(TEMBRO_CORPUS_DIR) +
                           "/real/abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus file missing: " << file;
  // One tempo, 468750 us per quarter note at 480 ticks; the events lie from
  // tick 1 to tick 9600: 9599 ticks, 9374023.4375 us.
  constexpr auto kSpan = 9'374'023us;
  const std::vector<Bytes> fileEvents = FileEvents(file);
  ASSERT_EQ(fileEvents.size(), 74u);
  const std::vector<Bytes> events = FromTheStart(fileEvents);
  const std::size_t chase = events.size() - fileEvents.size();

  const auto clients = receiver_.WaitForClient("Tembro", 30s);
  ASSERT_EQ(clients.size(), 1u) << Describe(receiver_.Clients());
  ASSERT_FALSE(clients[0].ports.empty());
  ASSERT_TRUE(receiver_.SubscribeTo(clients[0].ports[0]));

  const QString loaded = QStringLiteral("%1 (74 events)")
                             .arg(QString::fromStdString(std::filesystem::path(file).filename()));
  ASSERT_EQ(tembro_.Command("open " + QString::fromStdString(file)),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / 0:09"});

  // The whole file: every message as sent, in order, and nothing else.
  EXPECT_EQ(tembro_.Command("play"), QStringList{"state Play|0|1|1|" + loaded + "|0%|0:00 / 0:09"});
  EXPECT_EQ(tembro_.Command("wait-stopped", 180s),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / 0:09"});
  const std::vector<AlsaReceiver::Arrival> whole = receiver_.WaitFor(events.size(), 10s);
  ASSERT_EQ(BytesOf(whole, 0, whole.size()), events);
  EXPECT_EQ(receiver_.Foreign(), 0);

  // On time: from the first message to the last as long as the file says.
  // The bound allows for a late first or last wake-up on a loaded machine
  // (the virtual machine emulates its processor in software).
  // (The channel reset before the first event is not part of it.)
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(whole.back().at - whole[chase].at);
  std::printf("span of the file at arrival: %lld us (the file: %lld us)\n",
              static_cast<long long>(span.count()), static_cast<long long>(kSpan.count()));
  EXPECT_LT(std::chrono::abs(span - kSpan), 150ms) << "span " << span.count() << " us";

  // Play again and pause: the start of the run, then the 2048 note-offs.
  EXPECT_EQ(tembro_.Command("play").size(), 1);
  EXPECT_EQ(tembro_.Command("wait-progress").size(), 1);
  const QStringList paused = tembro_.Command("pause");
  ASSERT_EQ(paused.size(), 1);
  EXPECT_TRUE(paused[0].startsWith("state Resume|1|0|1|" + loaded + "|"))
      << paused[0].toStdString();
  const auto upToPause = receiver_.WaitFor(whole.size() + 1 + 2048, 30s);
  EXPECT_TRUE(FileStartThenBurst(BytesOf(upToPause, whole.size(), upToPause.size()), events));

  // Closing the window while paused stops (the burst again), then the port goes.
  const std::size_t beforeClose = upToPause.size();
  tembro_.Command("close");
  EXPECT_TRUE(tembro_.WaitExit(60s));
  EXPECT_EQ(tembro_.ExitCode(), 0) << tembro_.Stderr().toStdString();
  const auto all = receiver_.WaitFor(beforeClose + 2048, 30s);
  const std::vector<Bytes> atClose = BytesOf(all, beforeClose, beforeClose + 2048);
  EXPECT_EQ(atClose, support::NoteOffBurst());
  EXPECT_TRUE(receiver_.WaitForClient("Tembro", 0ms).empty()) << "the client is gone";
  EXPECT_EQ(receiver_.Overruns(), 0) << "the receiver lost messages: a failure above is its own";
}

}  // namespace
}  // namespace tembro::apptest
