// The UART example run from a C++ main of your own, as most Verilator
// testbenches are: built without --timing, this loop toggles the clock and
// evaluates the model until the design calls $finish.
#include <verilated.h>

#include "Vuart_top.h"

int main(int argc, char **argv) {
  VerilatedContext context;
  context.commandArgs(argc, argv);
  Vuart_top top{&context};
  // Time is what this loop gives with timeInc(), in the model's precision
  // (1 ns here): a 100 MHz clock, 5 ns a half period. The bridge's warnings
  // and $time read it; without timeInc() they would all say time 0.
  top.clk = 0;
  while (!context.gotFinish()) {
    top.eval();
    context.timeInc(5);
    top.clk = !top.clk;
  }
  top.final();
  // A bridge that saw its FAIL_TEXT makes the process exit with status 1
  // after this return, whatever it returns.
  return 0;
}
