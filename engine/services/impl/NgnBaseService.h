// Base of every engine service. The engine starts and stops services in a
// fixed order (see NgnEngine); each reports success as a boolean.
// Ownership: each service is owned by NgnEngine (made on first use, kept for
// the engine's life); this base holds nothing.
#pragma once

class NgnBaseService {
 public:
  virtual ~NgnBaseService() = default;
  virtual bool start() = 0;
  virtual bool stop() = 0;
};
