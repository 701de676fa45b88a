// The program's units reset between cases, the whole program run, and its records read ahead.
#include "Harness.h"

#include "Console.h"
#include "KelvaneTempClear.h"
#include "Runtime.h"

namespace Harness {

void Reset() {
  Fake::Reset();
  Runtime::State = Runtime::RuntimeState{};
  Console::State = Console::ConsoleState{};
  KelvaneTempClear::DataFolder.clear();
}

int RunProgram() {
  return Fake::RunUntilEnd([] { KelvaneTempClear::ProgramMain(); });
}

std::size_t UnsteppedRecords() {
  std::size_t readAhead = 0;
  for (const KeyRules::QueuedInput& entry : Console::State.Keyboard.ReadAhead)
    readAhead += entry.IsMark ? 0 : 1;
  return Fake::Sys.TypedAhead.size() + Fake::Sys.Keys.size() + Fake::Sys.Arrived.size() + readAhead;
}

} // namespace Harness
