// Bench-only VPI module: $empty_task, a task that does nothing, as the
// yardstick for what the simulator itself spends on one task call.
#include <vpi_user.h>

namespace {

PLI_INT32 empty_task_calltf(PLI_BYTE8 *) { return 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) void register_empty_task() {
  s_vpi_systf_data tf = {vpiSysTask, 0, const_cast<PLI_BYTE8 *>("$empty_task"),
                         empty_task_calltf, nullptr, nullptr, nullptr};
  vpi_register_systf(&tf);
}

extern "C" {
__attribute__((visibility("default")))
void (*vlog_startup_routines[])() = {register_empty_task, nullptr};
}
