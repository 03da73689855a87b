#pragma once
// The sim network: an in-process peer for tests (PC_NET=sim). A test injects
// frames as if they came from the wire, sees every frame the driver sent,
// may answer them from a callback, and can make the driver refuse calls.
#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

using frame_bytes = std::vector<uint8_t>;

// Puts a frame on the wire towards the station. The card takes it at once
// and raises its interrupt; the receiver sees it at the next interrupt point.
void nic_sim_inject(const uint8_t* frame, int length);
void nic_sim_inject(const frame_bytes& frame);

// Frames the driver sent since the card started or since the last take.
std::vector<frame_bytes> nic_sim_take_sent();

// Called for every frame the driver sends, after it has been recorded; a
// test peer answers from here with nic_sim_inject. Null removes it.
void nic_sim_on_send(std::function<void(const frame_bytes&)> peer);

// What driver information reports and access type accepts (default:
// class 1 Ethernet, type 1). Any class may be set, so that a program's
// refusal of, say, Token Ring can be tried.
void nic_sim_set_class(uint8_t if_class, uint16_t if_type = 1);

// Makes the next `count` calls of driver function `function` fail with
// `error` in DH (count < 0: all of them), after `after` calls that succeed.
// For example: no function 1 is nic_sim_refuse(pkt_fn_driver_info,
// pkt_err_bad_command); a send that fails four times is
// nic_sim_refuse(pkt_fn_send_pkt, pkt_err_cant_send, 4).
void nic_sim_refuse(uint8_t function, uint8_t error, int count = -1, int after = 0);
void nic_sim_clear_refusals();

}  // namespace pc
