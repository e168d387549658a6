// The engine handle the host holds: the engine and the lock its calls take.
#pragma once

#include <mutex>

#include "mobrel/engine.h"

struct MobrelEngine {
  std::mutex mutex;
  mobrel::Engine engine{mobrel::InputMode::AllSession};
};
