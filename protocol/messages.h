#pragma once
// Every message type of the protocol.
//
// Constructors encode numbers as fixed-width digits and raise std::out_of_range
// for a value that does not fit them (two hex digits: 0-255, the AC rate's four
// hex digits: 0-65535, the ER error's two decimal digits: 0-99), and a command
// whose text holds CR or LF raises std::invalid_argument (see WrenMessage).
#include "protocol/msg_ac.h"
#include "protocol/msg_ad.h"
#include "protocol/msg_am.h"
#include "protocol/msg_be.h"
#include "protocol/msg_bm.h"
#include "protocol/msg_bn.h"
#include "protocol/msg_cp.h"
#include "protocol/msg_ct.h"
#include "protocol/msg_dc.h"
#include "protocol/msg_er.h"
#include "protocol/msg_fd.h"
#include "protocol/msg_fn.h"
#include "protocol/msg_ft.h"
#include "protocol/msg_iq.h"
#include "protocol/msg_la.h"
#include "protocol/msg_lf.h"
#include "protocol/msg_md.h"
#include "protocol/msg_ok.h"
#include "protocol/msg_pl.h"
#include "protocol/msg_st.h"
#include "protocol/msg_tc.h"
#include "protocol/msg_vr.h"
