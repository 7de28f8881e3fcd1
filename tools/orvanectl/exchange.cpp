#include "tools/orvanectl/exchange.h"

#include "platform/control_client.h"
#include "platform/control_endpoint.h"

namespace orvane::ctl {

Exchange AskOnce(const char *name, const std::string &message, int replyTimeoutMs, std::string &reply,
                 unsigned long &code) {
    reply.clear();
    platform::ControlClient client;
    switch (client.Connect(name, code)) {
    case platform::ClientConnect::not_running:
        return Exchange::not_running;
    case platform::ClientConnect::failed:
        return Exchange::failed;
    case platform::ClientConnect::busy:
        return Exchange::busy;
    case platform::ClientConnect::connected:
        break;
    }
    // A command counts as not sent only when the driver has said it was not read ("busy"): a
    // connection that ends in any other way may have carried a command that ran.
    if (!client.Send(message.data(), message.size())) {
        // Let go before the send got through: the driver's busy answer may be waiting.
        if (client.Receive(reply, 100) == platform::ClientReceive::message && reply == platform::kEndpointBusyReply) {
            return Exchange::busy;
        }
        return Exchange::lost;
    }
    platform::ClientReceive received = client.Receive(reply, replyTimeoutMs);
    if (received == platform::ClientReceive::timeout) {
        return Exchange::timeout;
    }
    if (received == platform::ClientReceive::closed) {
        return Exchange::no_reply;
    }
    return reply == platform::kEndpointBusyReply ? Exchange::busy : Exchange::reply;
}

} // namespace orvane::ctl
