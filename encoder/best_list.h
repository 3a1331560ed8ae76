#ifndef LORVAN_ENCODER_BEST_LIST_H
#define LORVAN_ENCODER_BEST_LIST_H

namespace lorvan::encoder {

// The N candidates of least error offered so far, least first.
template <int N>
struct BestList {
  int count = 0;
  double error[N];
  int index[N];

  void Offer(double e, int i) {
    if (count == N && !(e < error[N - 1])) return;
    int at = count < N ? count++ : N - 1;
    while (at > 0 && error[at - 1] > e) {
      error[at] = error[at - 1];
      index[at] = index[at - 1];
      --at;
    }
    error[at] = e;
    index[at] = i;
  }
};

}  // namespace lorvan::encoder

#endif  // LORVAN_ENCODER_BEST_LIST_H
