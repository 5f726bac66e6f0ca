// Resetting the simulations: bfsim_reset_all puts every simulation back to its
// initial state (the shared test main calls it before each test). Each
// simulation registers its own reset with bfsim::registerReset.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Resets every simulation to its initial state. Cannot fail.
void bfsim_reset_all(void);

#ifdef __cplusplus
}

namespace bfsim {
// Registers a reset function that bfsim_reset_all runs, in the order of
// registration; a simulation registers its own from a static initialiser.
void registerReset(void (*reset)());
}  // namespace bfsim
#endif
