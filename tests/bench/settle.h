/* Warm-up until the frame time settles, shared by the frame clock (C) and
 * the yardstick (C++).
 *
 * A fixed count of warm-up frames is not enough: an effect whose points
 * start off-screen draws cheaply at first, and a frame time taken then says
 * nothing about the effect's real cost. The frame time counts as settled when
 * the medians of the last three windows of kSettleWindow frames each lie
 * within kSettleTolerance of the newest one: no trend over the last
 * 3 * kSettleWindow frames. A slow drift smaller than that per window would
 * pass, so callers also keep a minimum number of warm-up frames and a cap
 * (a loaded machine may never look flat); they report which ended the
 * warm-up.
 *
 * Nothing is allocated: the state is one small struct. */
#pragma once

#include <stdint.h>

enum { kSettleWindow = 8, kSettleWindows = 3 };
#define kSettleTolerance 0.05

struct SettleState {
    int64_t times[kSettleWindow * kSettleWindows];  // the last frame times, oldest first
    long count;                                     // frame times seen so far
};

static inline int64_t settleMedian(const int64_t* values, int n) {
    int64_t sorted[kSettleWindow];
    for (int i = 0; i < n; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1] > values[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = values[i];
    }
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

/* Adds one frame time; returns 1 when the frame time has settled. */
static inline int settleAdd(struct SettleState* state, int64_t frameNs) {
    enum { kKept = kSettleWindow * kSettleWindows };
    if (state->count < kKept) {
        state->times[state->count++] = frameNs;
    } else {
        for (int i = 1; i < kKept; ++i) state->times[i - 1] = state->times[i];
        state->times[kKept - 1] = frameNs;
        ++state->count;
    }
    if (state->count < kKept) return 0;
    const int64_t newest = settleMedian(state->times + (kSettleWindows - 1) * kSettleWindow, kSettleWindow);
    if (newest <= 0) return 0;
    for (int w = 0; w + 1 < kSettleWindows; ++w) {
        const int64_t older = settleMedian(state->times + w * kSettleWindow, kSettleWindow);
        const double change = (double)(older - newest) / (double)newest;
        if (change > kSettleTolerance || change < -kSettleTolerance) return 0;
    }
    return 1;
}
