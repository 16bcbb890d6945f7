// The lowest handle number a holder of many handles (the web listener) keeps
// none at or above, so that the numbers kept below the process's limit stay
// free for the rest of the program.
#pragma once

namespace platform {

// The system gives every new handle the lowest number free, so a handle
// given a number at or above the ceiling shows, at no cost, that every
// number below it is taken: no count of the handles open is needed. One
// call to read the limit.
int handleCeiling(int kept);

}  // namespace platform
