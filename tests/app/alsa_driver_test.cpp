// The ALSA layer's virtual port on a real sequencer (run with the ALSA
// end-to-end tests, in app_alsa_test): what it sends arrives byte-exact,
// bytes that are not one message are refused, and a subscriber that stops
// reading costs the others nothing; its listing of the destinations and the
// ports it opens to one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>
#include "alsa_receiver.h"

#include "deliver/layers/alsa/alsa_layer.h"
#include "deliver/layers/alsa/alsa_port.h"
#include "deliver/layers/errors.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

struct Opened {
  std::shared_ptr<tembro::layers::alsa::AlsaLayer> layer;
  std::shared_ptr<tembro::layers::Out> port;
};

// A port of the layer under a name of its own, with `receivers` subscribed.
Opened OpenWith(const std::string& name, std::initializer_list<AlsaReceiver*> receivers) {
  Opened o{tembro::layers::alsa::MakeLayer(), nullptr};
  auto port = o.layer->OpenVirtualOut(name);
  EXPECT_TRUE(port) << port.error().Text();
  if (!port) return o;
  o.port = *port;
  for (AlsaReceiver* r : receivers) {
    const auto clients = r->WaitForClient(name, 5s);
    EXPECT_EQ(clients.size(), 1u);
    if (clients.size() != 1 || clients[0].ports.size() != 1) return {};
    EXPECT_EQ(clients[0].ports[0].name, name);
    EXPECT_TRUE(r->SubscribeTo(clients[0].ports[0]));
  }
  return o;
}

Bytes SysEx(std::size_t length) {
  Bytes m(length, 0x11);
  m.front() = 0xF0;
  m.back() = 0xF7;
  for (std::size_t i = 1; i + 1 < length; ++i) m[i] = static_cast<uint8_t>(i % 128);
  return m;
}

TEST(AlsaDriver, EveryKindOfMessageArrivesByteExact) {
  AlsaReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  Opened o = OpenWith("tembro-alsadrv-kinds", {&receiver});
  ASSERT_TRUE(o.port);
  const std::vector<Bytes> messages = {
      {0x90, 0x3C, 0x64},  // note on
      {0x80, 0x3C, 0x00},  // note off with its own status byte
      {0x9F, 0x7F, 0x00},  // note on with velocity 0 stays a note on
      {0xA2, 0x40, 0x10},  // key pressure
      {0xB3, 0x07, 0x64},  // controller
      {0xC4, 0x05},        // program change
      {0xD5, 0x30},        // channel pressure
      {0xE6, 0x00, 0x40},  // pitch bend, centre
      {0xF2, 0x10, 0x02},  // song position
      {0xF3, 0x04},        // song select
      {0xF8},              // clock
      {0xFA},              // start
      {0xFC},              // stop
      SysEx(6),
      SysEx(1000),  // longer than the encoder's first buffer
  };
  for (const Bytes& m : messages) {
    EXPECT_FALSE(o.port->Send(m)) << "status " << int{m[0]};
  }
  const auto got = receiver.WaitFor(messages.size(), 10s);
  EXPECT_EQ(BytesOf(got, 0, got.size()), messages);
  EXPECT_EQ(receiver.Foreign(), 0);
  EXPECT_FALSE(o.layer->Close());
}

TEST(AlsaDriver, BytesThatAreNotOneMessageAreRefusedAndNothingIsSent) {
  AlsaReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  Opened o = OpenWith("tembro-alsadrv-refused", {&receiver});
  ASSERT_TRUE(o.port);
  const std::vector<Bytes> bad = {
      {},                  // nothing
      {0x90, 0x3C},        // a note on cut short
      {0x3C, 0x64},        // data without a status byte
      {0xF0, 0x01, 0x02},  // a system-exclusive message without its end
  };
  for (const Bytes& m : bad) EXPECT_TRUE(o.port->Send(m)) << m.size() << " bytes";
  // The port still works, and what was refused left nothing behind.
  EXPECT_FALSE(o.port->Send(Bytes{0x91, 0x40, 0x50}));
  const auto got = receiver.WaitFor(1, 10s);
  EXPECT_EQ(BytesOf(got, 0, got.size()), (std::vector<Bytes>{{0x91, 0x40, 0x50}}));

  EXPECT_FALSE(o.layer->Close());
  EXPECT_FALSE(o.port->IsOpen());
  EXPECT_TRUE(platform::Is(o.port->Send(Bytes{0x90, 0x3C, 0x64}), tembro::layers::ErrPortClosed()));
  EXPECT_TRUE(receiver.WaitForClient("tembro-alsadrv-refused", 0ms).empty()) << "the client left";
}

// One subscriber stops reading: its input fills, it loses what has no room,
// and the port's sends neither wait nor fail; the subscriber that reads gets
// every message, in order, once.
// Both ways: sent at once, and timed through the port's queue, whose kernel
// delivery skips the full subscriber in the same way.
TEST(AlsaDriver, ASubscriberThatStopsReadingCostsTheOthersNothing) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed" : "at once");
    AlsaReceiver stuck("tembro-alsadrv-stuck");
    ASSERT_TRUE(stuck.Open(/*reading=*/false, /*inputPool=*/16));
    AlsaReceiver reader;
    ASSERT_TRUE(reader.Open());
    Opened o = OpenWith("tembro-alsadrv-stuck-port", {&stuck, &reader});
    ASSERT_TRUE(o.port);
    std::vector<Bytes> sent;
    for (int i = 0; i < 600; ++i) {
      sent.push_back({static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(i % 128), 0x40});
      const auto start = AlsaReceiver::Clock::now();
      EXPECT_FALSE(timed ? o.port->SendAt(sent.back(), start) : o.port->Send(sent.back())) << i;
      EXPECT_LT(AlsaReceiver::Clock::now() - start, 500ms) << "a send waited";
      // Paced below the reader's pool, which only the stuck one may overflow.
      if (i % 100 == 99) std::this_thread::sleep_for(50ms);
    }
    const auto got = reader.WaitFor(sent.size(), 10s);
    EXPECT_EQ(BytesOf(got, 0, got.size()), sent);
    EXPECT_EQ(reader.Overruns(), 0);
    EXPECT_EQ(stuck.InputFree(), 0);
    EXPECT_FALSE(o.layer->Close());
  }
}

tembro::layers::alsa::AlsaPort* AsAlsa(const Opened& o) {
  return dynamic_cast<tembro::layers::alsa::AlsaPort*>(o.port.get());
}

// Timed messages reach the subscriber the port's latency after their time,
// however late each was handed over (up to 9 ms here, as a playback thread
// that wakes late would), in order, byte-exact. The receiver's kernel stamps
// the arrivals, so its own wake-ups do not count.
TEST(AlsaDriver, TimedMessagesArriveTheLatencyAfterTheirTimeHoweverLateTheyCame) {
  AlsaReceiver receiver("tembro-alsadrv-timed-ears");
  ASSERT_TRUE(receiver.Open(/*reading=*/true, /*inputPool=*/2000, /*stamped=*/true));
  Opened o = OpenWith("tembro-alsadrv-timed", {&receiver});
  ASSERT_TRUE(o.port);
  ASSERT_NE(AsAlsa(o), nullptr);
  ASSERT_TRUE(AsAlsa(o)->Queued());
  constexpr int kCount = 80;
  constexpr auto kStep = 13ms;
  const auto first = AlsaReceiver::Clock::now() + 100ms;
  std::vector<Bytes> sent;
  for (int i = 0; i < kCount; ++i) {
    const auto at = first + i * kStep;
    std::this_thread::sleep_until(at + std::chrono::milliseconds(i % 10));
    // Now and then a system-exclusive message, which the sequencer carries
    // as an event of variable length.
    sent.push_back(i % 10 == 5 ? SysEx(6 + i % 7) : Bytes{0x90, static_cast<uint8_t>(i), 0x40});
    EXPECT_FALSE(o.port->SendAt(sent.back(), at)) << i;
  }
  const auto got = receiver.WaitFor(sent.size(), 10s);
  ASSERT_EQ(BytesOf(got, 0, got.size()), sent);
  std::vector<double> errors;  // ms, arrival minus (time + latency)
  for (int i = 0; i < kCount; ++i) {
    const auto want = first + i * kStep + tembro::layers::alsa::AlsaPort::kLatency;
    errors.push_back(std::chrono::duration<double, std::milli>(got[i].at - want).count());
  }
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  const double p50 = sorted[sorted.size() / 2];
  const auto worst = std::max_element(errors.begin(), errors.end()) - errors.begin();
  std::printf(
      "timed messages: arrival minus (time + latency) min %.3f, p50 %.3f, max %.3f ms (message "
      "%td)\n",
      sorted.front(), p50, sorted.back(), worst);
  // The kernel never delivers ahead of a stamp (the port's clock and the
  // receiver's are each read against CLOCK_MONOTONIC, in an emulated
  // machine: hence the allowance); the lateness of each hand-over, 0 to
  // 9 ms, does not show.
  EXPECT_GT(sorted.front(), -1.0);
  EXPECT_LT(p50, 3.0);
  // No message waits for the next one (they are 13 ms apart).
  EXPECT_LT(sorted.back(), 10.0) << "message " << worst;
  EXPECT_FALSE(o.layer->Close());
}

// The port's queue runs only while it has timed messages to deliver: an
// idle port lets it rest (its timer then costs the machine nothing), and the
// next timed message starts it again and still arrives the latency after its
// time.
//
// That time is judged on the port's own queue: the receiver stamps arrivals
// with it, and the test maps the message's time onto it just after the send,
// as the port must have done. A queue's clock that starts again can step
// against CLOCK_MONOTONIC by a millisecond or two at its first ticks in the
// emulated machine, so a check against CLOCK_MONOTONIC would judge the
// kernel's timer rather than the port.
TEST(AlsaDriver, AnIdlePortRestsItsQueueAndTheNextTimedMessageWakesIt) {
  AlsaReceiver receiver("tembro-alsadrv-rest-ears");
  ASSERT_TRUE(receiver.Open(/*reading=*/true, /*inputPool=*/2000, /*stamped=*/true));
  const std::string name = "tembro-alsadrv-rest";
  Opened o = OpenWith(name, {&receiver});
  ASSERT_TRUE(o.port);
  ASSERT_NE(AsAlsa(o), nullptr);
  ASSERT_TRUE(AsAlsa(o)->Queued());
  snd_seq_t* seq = nullptr;
  ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
  const std::unique_ptr<snd_seq_t, int (*)(snd_seq_t*)> closeSeq(seq, snd_seq_close);
  // The port's queue bears its client's name.
  const int queue = snd_seq_query_named_queue(seq, name.c_str());
  ASSERT_GE(queue, 0);
  ASSERT_TRUE(receiver.StampOn(queue));
  auto running = [&] {
    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    return snd_seq_get_queue_status(seq, queue, status) >= 0 &&
           snd_seq_queue_status_get_status(status) != 0;
  };
  EXPECT_TRUE(running()) << "the queue runs once the port is open";
  o.port->Rest();
  EXPECT_FALSE(running()) << "nothing was ever queued";

  const Bytes note{0x90, 0x40, 0x50};
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The resting queue's clock stands still meanwhile: a port that kept its
    // old reading of it would stamp this much too late.
    std::this_thread::sleep_for(300ms);
    const auto at = AlsaReceiver::Clock::now();
    ASSERT_FALSE(o.port->SendAt(note, at));
    EXPECT_TRUE(running());
    const auto offset = QueueOffset(seq, queue);
    ASSERT_TRUE(offset);
    const int64_t due =
        std::chrono::nanoseconds(
            (at + tembro::layers::alsa::AlsaPort::kLatency).time_since_epoch() + *offset)
            .count();
    o.port->Rest();
    EXPECT_TRUE(running()) << "a message is still queued";
    const auto got = receiver.WaitFor(round, 10s);
    ASSERT_EQ(got.size(), round);
    EXPECT_EQ(got.back().bytes, note);
    ASSERT_GE(got.back().stamp, 0);
    const double late = static_cast<double>(got.back().stamp - due) / 1e6;
    // Never ahead of its time (the port's reading of the queue's clock and
    // the test's differ by microseconds), and not held back.
    EXPECT_GT(late, -0.5);
    EXPECT_LT(late, 10.0);
    std::this_thread::sleep_for(tembro::layers::alsa::AlsaPort::kRestAfter + 200ms);
    o.port->Rest();
    EXPECT_FALSE(running()) << "idle for longer than the port waits";
  }
  EXPECT_FALSE(o.layer->Close());
}

// Drop takes back what the queue holds: those messages never arrive, and
// what is sent next goes at once. Without a Drop, an untimed message goes
// behind what waits.
TEST(AlsaDriver, DropTakesBackWhatWaitsAndAnUntimedSendGoesBehindIt) {
  AlsaReceiver receiver("tembro-alsadrv-drop-ears");
  ASSERT_TRUE(receiver.Open());
  Opened o = OpenWith("tembro-alsadrv-drop", {&receiver});
  ASSERT_TRUE(o.port);
  const auto now = AlsaReceiver::Clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(o.port->SendAt(Bytes{0x90, static_cast<uint8_t>(60 + i), 0x64}, now + 500ms));
  }
  o.port->Drop();
  const Bytes silence{0xB0, 0x7B, 0x00};
  EXPECT_FALSE(o.port->Send(silence));
  const auto afterDrop = receiver.WaitFor(1, 5s);
  ASSERT_FALSE(afterDrop.empty());
  EXPECT_LT(afterDrop[0].at, now + 500ms) << "the silence waited for what was dropped";
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(BytesOf(receiver.Received(), 0, 10), std::vector<Bytes>{silence});

  const Bytes timed{0x91, 0x40, 0x50};
  EXPECT_FALSE(o.port->SendAt(timed, AlsaReceiver::Clock::now() + 200ms));
  EXPECT_FALSE(o.port->Send(silence));
  const auto both = receiver.WaitFor(3, 5s);
  EXPECT_EQ(BytesOf(both, 0, 10), (std::vector<Bytes>{silence, timed, silence}));
  EXPECT_FALSE(o.layer->Close());
}

// The destinations: another client's input is listed as the user sees it,
// with its address; Tembro's own clients and ports that only send are not.
// Opened by its address, a port connects itself and the destination gets
// every message; an address with no port is refused.
TEST(AlsaDriver, ListsADestinationAndFeedsItByItsAddress) {
  AlsaReceiver destination("tembro-alsadrv-destination");
  ASSERT_TRUE(destination.Open());
  AlsaReceiver own("Tembro synthesizer");
  ASSERT_TRUE(own.Open());
  auto layer = tembro::layers::alsa::MakeLayer();
  auto virtualPort = layer->OpenVirtualOut("Tembro");
  ASSERT_TRUE(virtualPort) << virtualPort.error().Text();

  auto listed = layer->Destinations();
  ASSERT_TRUE(listed) << listed.error().Text();
  const std::string address = std::to_string(destination.Id()) + ":0";
  const tembro::layers::Destination want{"tembro-alsadrv-destination:in " + address, "ALSA",
                                         address};
  EXPECT_EQ(std::count(listed->begin(), listed->end(), want), 1) << want.name;
  for (const auto& d : *listed) {
    EXPECT_EQ(d.name.rfind("Tembro", 0), std::string::npos) << d.name;
    EXPECT_NE(d.address, std::to_string(own.Id()) + ":0") << d.name;
  }

  auto made = layer->DestinationOut(address);
  ASSERT_TRUE(made) << made.error().Text();
  auto port = *made;
  ASSERT_FALSE(port->Open());
  EXPECT_EQ(destination.WaitForClient("Tembro destination", 5s).size(), 1u);
  const std::vector<Bytes> messages = {{0x90, 0x3C, 0x64}, SysEx(300), {0x80, 0x3C, 0x00}};
  for (const Bytes& m : messages) EXPECT_FALSE(port->Send(m));
  const auto got = destination.WaitFor(messages.size(), 10s);
  EXPECT_EQ(BytesOf(got, 0, got.size()), messages);
  EXPECT_FALSE(port->Close());

  auto nowhere = layer->DestinationOut(std::to_string(destination.Id()) + ":9");
  ASSERT_TRUE(nowhere);
  const platform::Error err = (*nowhere)->Open();
  EXPECT_EQ(err.Text().rfind(
                "can't connect to ALSA port " + std::to_string(destination.Id()) + ":9: ", 0),
            0u)
      << err.Text();
  EXPECT_FALSE((*nowhere)->IsOpen());
  EXPECT_FALSE(layer->Close());
}

}  // namespace
}  // namespace tembro::apptest
