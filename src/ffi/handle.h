// The engine handle the host holds: the engine and the lock its calls take.
#pragma once

#include <mutex>
#include <utility>

#include "mobrel/engine.h"

struct MobrelEngine {
  MobrelEngine() = default;
  explicit MobrelEngine(mobrel::Engine made) : engine(std::move(made)) {}

  std::mutex mutex;
  mobrel::Engine engine{mobrel::InputMode::AllSession};
};
