// One item of the audio FIFO: what the demodulator makes of one composite sample.
#pragma once

struct DemodulatedFrame {
  float left = 0.0f;
  float right = 0.0f;
  float quad = 0.0f;   // programme-band content of the 38 kHz carrier in quadrature
  float pilot = 0.0f;  // pilot phase in cycles [0, 1) predicted for the next sample
  float rds = 0.0f;    // RDS at baseband
  float mpx = 1.0f;    // the composite sample itself
};

static_assert(sizeof(DemodulatedFrame) == 24, "the FIFO holds 24-byte frames");
