// Signal helpers. Any thread; no state.
#pragma once

// First-order low-pass: alpha x prev_output + (1 - alpha) x input, in single precision.
float dsp_low_pass(float input, float prev_output, float alpha);
