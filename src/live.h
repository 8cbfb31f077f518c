// Live reload of the effect's shader files, in a development build only
// (cmake -DTF_LIVE=ON; scripts/run --live). Once per frame liveFrame looks
// at the four files; when one changed, the program it belongs to is built
// again from the files, and on success replaces the running one; on failure
// the running one stays and one message says where. In any other build
// liveFrame does nothing and none of live.cpp is compiled.
#pragma once

#ifndef TF_LIVE
#define TF_LIVE 0
#endif

#if TF_LIVE
void liveFrame();
#else
inline void liveFrame() {}
#endif
