/*
 * On the first pouzi call, creates a libcurl share that holds TLS sessions and attaches it to each
 * handle passed in. Around every use of shared data, libcurl calls zamkni and odomkni with this
 * object as userdata, and each call locks the mutex kept for that kind of lock.
 */
#include "tls/obnovenie.hpp"

namespace tls {

ZdielaneRelacie::~ZdielaneRelacie() {
  if (share_) curl_share_cleanup(share_);
}

void ZdielaneRelacie::zamkni(CURL*, curl_lock_data co, curl_lock_access, void* self) {
  static_cast<const ZdielaneRelacie*>(self)->zamky_[co].lock();
}

void ZdielaneRelacie::odomkni(CURL*, curl_lock_data co, void* self) {
  static_cast<const ZdielaneRelacie*>(self)->zamky_[co].unlock();
}

void ZdielaneRelacie::pouzi(CURL* h) const {
  std::call_once(raz_, [this] {
    CURLSH* s = curl_share_init();
    if (!s) return;
    void* self = const_cast<ZdielaneRelacie*>(this);
    if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &ZdielaneRelacie::zamkni) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &ZdielaneRelacie::odomkni) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_USERDATA, self) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      // If any option fails, share_ stays null, and because call_once has completed, later calls
      // never retry.
      curl_share_cleanup(s);
      return;
    }
    share_ = s;
  });
  // Without a share every call still works, with a full handshake.
  if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
}

}  // namespace tls
