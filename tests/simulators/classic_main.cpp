// The C++ main of the tests' Verilator models built without --timing, as
// most Verilator users build theirs: `verilator --cc --exe --build` with
// --prefix Vtb. The testbench's top module has a clk input (it is compiled
// with CLOCK_FROM_MAIN), which this main toggles every 5 ns of simulated
// time, calling eval() at each edge, until $finish. With +no_time it never
// advances time, as some mains do not.
#include <verilated.h>

#include <memory>

#include "Vtb.h"

int main(int argc, char **argv) {
  auto context = std::make_unique<VerilatedContext>();
  context->commandArgs(argc, argv);
  auto top = std::make_unique<Vtb>(context.get());
  // Time advances in units of the model's time precision.
  uint64_t half_period = 5;
  for (int exponent = context->timeprecision(); exponent < -9; ++exponent) half_period *= 10;
  bool advance = !context->commandArgsPlusMatch("no_time")[0];
  top->clk = 0;
  while (!context->gotFinish()) {
    top->eval();
    if (advance) context->timeInc(half_period);
    top->clk = !top->clk;
  }
  top->final();
  return 0;
}
