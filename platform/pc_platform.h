// The program's only way to the PC's hardware: I/O ports, the interrupt vector
// table and the processor's interrupt flag. On a real PC each operation is one
// instruction or two; here the simulated machine of pc/ provides them.
//
// Interrupts are taken at the end of every operation and inside idle(), when the
// interrupt flag is set and the interrupt controller has a request to deliver.
#pragma once

#include <cstdint>

namespace kpz {

// An interrupt handler as the vector table holds it: the far address of the
// code. Handlers take nothing and return nothing; the machine saves and
// restores the flags around them as the processor does for an interrupt.
using InterruptHandler = void (*)();
using FarAddress = InterruptHandler;

// The processor's flags as pushed by PUSHF: only the interrupt flag matters here.
struct InterruptState {
  bool interruptsEnabled = false;
};

struct PcPlatform {
  static std::uint8_t readPort(std::uint16_t port);
  static void writePort(std::uint16_t port, std::uint8_t value);
  static FarAddress getVector(std::uint8_t number);
  static void setVector(std::uint8_t number, FarAddress handler);
  static void disableInterrupts();
  static void enableInterrupts();
  static InterruptState saveInterruptState();
  static void restoreInterruptState(InterruptState state);
  // Invokes the handler at a kept far address as an interrupt would, so that its
  // interrupt return comes back here.
  static void callPreviousHandler(FarAddress handler);
  // The end of a turn of a spin-wait that found nothing to do: a plain loop
  // turn (or HLT) on a PC. Time passes here until something may have changed:
  // the next event of the machine, in fast mode in one step.
  //
  // Every spin-wait follows one rule: a turn that finds work (a byte in
  // RxRing, a key, a counter run out) acts on it and turns again without
  // calling idle(), so it costs what a loop turn costs on a PC, its port
  // accesses and nothing more, and time never jumps past work already there.
  // A loop that took one byte per idle() would see the bytes waiting in
  // RxRing one event apart, up to a timer tick each.
  static void idle();
};

}  // namespace kpz
