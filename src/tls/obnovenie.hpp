// TLS sessions shared by the fresh clients of one trust, so that a later call to the same
// instance resumes the session instead of paying for a full handshake.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace tls {

// A libcurl share of TLS sessions only: connections, cookies and DNS answers stay with each
// call. It belongs to one trust (Dovera): a session is only ever resumed by a client with the
// same anchors and limits as the one that verified the server, since a resumed handshake shows
// no certificate to verify. libcurl keys the sessions by host name and port, so another host is
// verified in full, with the limits of its root.
class ZdielaneRelacie {
 public:
  ZdielaneRelacie() = default;
  ~ZdielaneRelacie();
  ZdielaneRelacie(const ZdielaneRelacie&) = delete;
  ZdielaneRelacie& operator=(const ZdielaneRelacie&) = delete;

  // Lets the handle take and leave sessions here. libcurl must be initialised already.
  void pouzi(CURL* h) const;

 private:
  static void zamkni(CURL*, curl_lock_data co, curl_lock_access, void* self);
  static void odomkni(CURL*, curl_lock_data co, void* self);

  mutable std::once_flag raz_;
  mutable CURLSH* share_ = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> zamky_;
};

}  // namespace tls
