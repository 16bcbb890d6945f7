#include "platform/system_check.h"

#include "platform/processor_level.h"

namespace platform {

void reportSystem() { (void)processorLevel(); }

}  // namespace platform
