// Base of every engine service. The engine starts and stops services in a
// fixed order (see NgnEngine); each reports success as a boolean.
#pragma once

class NgnBaseService {
 public:
  virtual ~NgnBaseService() = default;
  virtual bool start() = 0;
  virtual bool stop() = 0;
};
