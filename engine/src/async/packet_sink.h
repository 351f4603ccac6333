// Where the input batches of the loop go: the packet interface manager in
// relay mode, the direct packet session in direct TLS mode. Each of them
// installs its receiver when it starts; until then input packets are dropped.
#pragma once

#include <cstdint>

namespace varnik::async::packet {

using input_fn = void (*)(const uint8_t* data, int32_t length);
// Told before (true) and after (false) the packets of one input batch.
using batch_fn = void (*)(bool starting);

// Loop thread only (set during start-up, before the loop runs, or on it).
void set_relay_input(input_fn fn);
void set_direct_input(input_fn fn);
void set_relay_batch(batch_fn fn);

// Hands one packet to the receiver of the tunnel mode in force, read afresh
// for every packet.
void deliver_input(const uint8_t* data, int32_t length);
// Brackets one batch for the relay-mode receiver, which may hold back what
// the batch makes it send until the batch ends.
void deliver_batch(bool starting);

}  // namespace varnik::async::packet
