/*
 * Keeps the strip in step with the headset's presence for as long as the process runs. One loop
 * follows the config file, holds a lasting connection for commands, and asks for the status over a
 * separate short-lived one. It compares what it wants with what it last sent successfully, and
 * sends a fill when they differ or a ping when the link has been idle. Waits in the loop go
 * through the stop signal, so another thread can end them early.
 */
#include "tools/halolight_ctl/companion_daemon.h"

#include <chrono>

#include "platform/control_client.h"

namespace orvane::halolight_ctl {

namespace {

using Clock = std::chrono::steady_clock;

// The daemon pipe: connected on demand, dropped at the first failed send.
class DriverLink {
public:
    DriverLink(const char *name, FILE *err) : name_(name), err_(err) {}

    bool Connected() const { return client_.IsConnected(); }

    bool TryConnect() {
        unsigned long error = 0;
        if (client_.Connect(name_, error, true) != platform::ClientConnect::connected) {
            return false;
        }
        std::fprintf(err_, "orvane_halolight_ctl: connected to the driver\n");
        return true;
    }

    // False means that nothing was sent or that the send failed. A failed send closes the client,
    // which makes Connected turn false and sends the daemon loop back to connecting.
    bool Send(const std::string &message) {
        if (client_.IsConnected() && client_.Send(message.data(), message.size())) {
            lastSend_ = Clock::now();
            return true;
        }
        if (client_.IsConnected()) {
            client_.Close();
            std::fprintf(err_, "orvane_halolight_ctl: the driver went away; reconnecting\n");
        }
        return false;
    }

    Clock::time_point LastSend() const { return lastSend_; }

private:
    const char *name_;
    FILE *err_;
    platform::ControlClient client_;
    Clock::time_point lastSend_{};
};

// One "status" exchange on the control pipe. A busy pipe is left to whoever uses it.
Presence AskPresence(const char *controlPipeName, int replyMs) {
    platform::ControlClient client;
    unsigned long error = 0;
    if (client.Connect(controlPipeName, error) != platform::ClientConnect::connected) {
        return Presence::unknown;
    }
    static const char kStatus[] = "status";
    // The terminating NUL is left out of the message.
    if (!client.Send(kStatus, sizeof(kStatus) - 1)) {
        return Presence::unknown;
    }
    std::string reply;
    if (client.Receive(reply, replyMs) != platform::ClientReceive::message) {
        return Presence::unknown;
    }
    return ParsePresence(reply);
}

std::string SolidFill(const Colour &colour) {
    return "halolight fill " + ColourText(colour);
}

// LEDs light up one after another in the greeting colour; false when stopped or disconnected.
bool Greet(DriverLink &link, const DaemonConfig &config, const DaemonTiming &timing, StopSignal &stop) {
    if (!link.Send("halolight on") || !link.Send("halolight bri " + std::to_string(config.brightness))) {
        return false;
    }
    Colour colours[10] = {};
    for (Colour &colour : colours) {
        colour = config.greeting;
        // The loop variable refers into the array being sent, so each pass lights one more LED:
        // the third command carries three greeting colours and seven default ones. With the
        // default 40 ms step the ten passes take about 400 ms.
        if (!link.Send(FillCommand(colours)) || stop.WaitFor(timing.greetingStepMs)) {
            return false;
        }
    }
    return true;
}

} // namespace

void StopSignal::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so a waiter that has just tested the flag cannot fall asleep and
        // miss the notification.
        stopped_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::Stopped() {
    std::lock_guard<std::mutex> guard(lock_);
    return stopped_;
}

bool StopSignal::WaitFor(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate absorbs spurious wake-ups and returns true at once if the stop came before the
    // wait. Zero or a negative time merely polls the flag.
    return changed_.wait_for(guard, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return stopped_; });
}

Presence ParsePresence(const std::string &reply) {
    // A prefix test: rfind from position 0 can match just at the start of the reply.
    if (reply.rfind("proximity=true", 0) == 0) {
        return Presence::present;
    }
    if (reply.rfind("proximity=false", 0) == 0) {
        return Presence::absent;
    }
    return Presence::unknown;
}

std::string FillCommand(const Colour (&colours)[10]) {
    std::string command = "halolight fill";
    for (const Colour &colour : colours) {
        command += ' ';
        command += ColourText(colour);
    }
    return command;
}

void RunCompanionDaemon(ConfigWatch &config, const DaemonTiming &timing, StopSignal &stop, FILE *err,
                        const char *daemonPipeName, const char *controlPipeName) {
    DriverLink link(daemonPipeName, err);
    bool greeted = false;
    Presence presence = Presence::unknown;
    // What the strip shows now; unknown after a (re)connection, so the state is sent again.
    Presence shown = Presence::unknown;
    // The brightness the driver was last sent, and the colours of the fill on the strip.
    unsigned shownBrightness = 0;
    Colour shownColour{};
    Clock::time_point nextStatus = Clock::now();
    while (!stop.Stopped()) {
        config.CheckIfDue(Clock::now());
        const DaemonConfig &current = config.Current();
        if (!link.Connected()) {
            if (!link.TryConnect()) {
                // While the driver is missing, the status is not asked for either.
                stop.WaitFor(timing.connectRetryMs);
                continue;
            }
            shown = Presence::unknown;
            if (!greeted) {
                if (!Greet(link, current, timing, stop)) {
                    // A broken greeting leaves the flag unset, so the next connection starts it
                    // from the first LED. Once it has completed, reconnections go straight to the
                    // presence colour.
                    continue;
                }
                greeted = true;
                shownBrightness = current.brightness;
            }
        }
        // An edited file takes effect at once: the new brightness, and the fill in its new colour.
        if (current.brightness != shownBrightness && link.Send("halolight bri " + std::to_string(current.brightness))) {
            shownBrightness = current.brightness;
        }
        Clock::time_point now = Clock::now();
        if (now >= nextStatus) {
            // Counted from now, not from the previous due time, so a delayed pass is not followed
            // by a burst of catch-up requests.
            nextStatus = now + std::chrono::milliseconds(timing.statusIntervalMs);
            Presence answer = AskPresence(controlPipeName, timing.statusReplyMs);
            // An unknown answer keeps the last known presence, so a busy or silent control pipe
            // does not change the colour.
            if (answer != Presence::unknown && answer != presence) {
                std::fprintf(err, "orvane_halolight_ctl: headset %s\n", answer == Presence::present ? "on" : "off");
                presence = answer;
            }
        }
        const Colour &wanted = presence == Presence::present ? current.present : current.absent;
        if (presence != Presence::unknown && (presence != shown || !(wanted == shownColour))) {
            if (link.Send(SolidFill(wanted))) {
                // Recorded after a successful send, so a lost fill is sent again on a later pass.
                shown = presence;
                // Comparing colours as well as presence is what makes an edited colour show while
                // the headset stays as it was.
                shownColour = wanted;
            }
        } else if (Clock::now() - link.LastSend() >= std::chrono::milliseconds(timing.keepAliveMs)) {
            // Not a LED command: the driver reads and ignores it.
            link.Send("ping");
        }
        // The pass sleeps until the next status request. With the default timing it wakes about
        // every 500 ms, so a ping follows the last send after roughly 1000 to 1500 ms.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextStatus - Clock::now()).count();
        stop.WaitFor(static_cast<int>(wait < 0 ? 0 : wait));
    }
}

} // namespace orvane::halolight_ctl
