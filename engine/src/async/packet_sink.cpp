/*
 * Passes each input packet to one of two function pointers, chosen by the tunnel mode, while batch
 * brackets go to the relay pointer whatever the mode.
 */
#include "async/packet_sink.h"

#include "async/net/configure.h"

namespace varnik::async::packet {

namespace {
input_fn relay_input = nullptr;
input_fn direct_input = nullptr;
batch_fn relay_batch = nullptr;
}  // namespace

void set_relay_input(input_fn fn)
{
  relay_input = fn;
}

void set_direct_input(input_fn fn)
{
  direct_input = fn;
}

void set_relay_batch(batch_fn fn)
{
  relay_batch = fn;
}

void deliver_input(const uint8_t* data, int32_t length)
{
  // Only 1 picks direct_input; if the pick is null the packet is dropped, never offered to the
  // other.
  input_fn target = net::configure::tunnel_mode.load() == 1 ? direct_input : relay_input;
  if (target)
    target(data, length);
}

void deliver_batch(bool starting)
{
  if (relay_batch)
    relay_batch(starting);
}

}  // namespace varnik::async::packet
