// The UDA1380 codec on I2C0 and I2S0, and the I2S0 receive interrupt (I2S0_IRQHandler),
// which streams into the sample ring or records into the recording area.
#pragma once

#include <cstdint>

// The rate the codec's samples arrive at over I2S0, in samples per second: the rate of the
// sample ring, the recordings and every spectrum.
inline constexpr std::uint32_t codec_sample_rate = 22050;

// Set to 1 by the receive interrupt when a recording has stored its requested words; the
// menu also sets and clears it.
extern volatile std::uint32_t rec_done;

// Sets up I2C0, I2S0 and the codec: a reset pulse, then the registers with their
// read-backs; a read-back that differs starts again from the pulse, at most three tries.
// 0 when a try read every register back right, -1 when none did (no codec answering).
// 12 selects the microphone input. Blocks for a few milliseconds a try.
std::int32_t uda1380_init(std::int32_t input);
void uda1380_start_stream();
void uda1380_stop_stream();
// Records `samples` words from `area` on; rec_done becomes 1 when they are stored.
void uda1380_start_rec(std::uint32_t samples, std::uint32_t* area);
// Stops the capture; the bytes stored (4 per word). May be called again.
std::uint32_t uda1380_stop_rec();
void uda1380_pause_rec();
void uda1380_resume_rec();
