// The engine's HTTP service: a synchronous GET and POST. Nothing in the
// system calls them; they are the service's interface (INgnHttpClientService).
//
// Threads: any thread; both operations block the caller for one exchange
// (NgnURLConnection), so call them off the main thread.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"
#include "engine/services/impl/NgnURLConnection.h"

class INgnHttpClientService {
 public:
  virtual ~INgnHttpClientService() = default;
  // The body (empty bytes for an empty body), or nullopt on a transport
  // failure. `statusCode`, when given, receives the HTTP status (0 without
  // an answer).
  virtual std::optional<NgnBytes> getSynchronously(const std::string& uri, long* statusCode = nullptr) = 0;
  // Sends `contentData`; the "Content-Type" header only when there is a body.
  virtual std::optional<NgnBytes> postSynchronously(const std::string& uri, const NgnBytes& contentData,
                                                    const std::string& contentType, long* statusCode = nullptr) = 0;
};

class NgnHttpClientService : public NgnBaseService, public INgnHttpClientService {
 public:
  bool start() override;
  bool stop() override;
  std::optional<NgnBytes> getSynchronously(const std::string& uri, long* statusCode = nullptr) override;
  std::optional<NgnBytes> postSynchronously(const std::string& uri, const NgnBytes& contentData,
                                            const std::string& contentType, long* statusCode = nullptr) override;
};
