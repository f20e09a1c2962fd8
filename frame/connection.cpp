// SPDX-License-Identifier: GPL-2.0-or-later
// Opening and closing the connection to the copier.
#include "frame/frame.h"
#include "frame/program.h"
#include "pack/pack.h"

namespace mc {

int Frame::ut_zzinit(const char* port) {
  // The copier itself is opened here, once the flags have been read.
  if (connection != nullptr) {
    const char* name = "";
    if (const int rc = connection->open(name); rc != 0) {
      _fname = name[0] != '\0' ? name : (port != nullptr ? port : "");
      return rc;
    }
  }
  // The link measures its delay loop against the timer tick; the figure
  // becomes loop passes per millisecond here.
  zz->zz_sint();
  zz->scale_delay_calibration();

  zzi_errflg = 0;
  if (uti_bidir == 1) {
    zz->zz_bdir(port);
    bidir_switched = true;
  }
  const int opened = zz->zz_port(port);
  if (opened == R_NOCOP) return R_NOCOP;  // the link has said why on standard error
  zzi_errflg = static_cast<std::int16_t>(opened);
  if (zzi_errflg != 0) {
    if (connection != nullptr) concern(connection->port_failure());
    const char* fallback = program != nullptr ? program->link.default_port : nullptr;
    if (fallback == nullptr || fallback[0] == '\0') {
      // The port chosen without -p is named by its base.
      device_ = connection != nullptr ? connection->device() : "";
      fallback = device_.c_str();
    }
    _fname = (port != nullptr && port[0] != '\0') ? port : fallback;
    return R_PORT;
  }
  return 0;
}

void Frame::ut_zzend() {
  // Put the PS/2 port mode back only when this run changed it: the saved
  // option byte means nothing before the switch.
  if (uti_bidir == 1 && bidir_switched) {
    zz->zz_boff();
    bidir_switched = false;
  }
}

}  // namespace mc
