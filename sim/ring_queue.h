// A first-in first-out queue of the serial line's frames and trace records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kpz::pc {

// A first-in first-out queue over a growable ring, so that steady traffic
// allocates nothing.
template <typename T>
class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return items_[(head_ + i) & mask_]; }
  const T& operator[](std::size_t i) const { return items_[(head_ + i) & mask_]; }
  T& front() { return (*this)[0]; }
  void push(const T& item) {
    if (count_ == items_.size()) {
      grow();
    }
    items_[(head_ + count_) & mask_] = item;
    ++count_;
  }
  void pop() {
    head_ = (head_ + 1) & mask_;
    --count_;
  }
  void clear() { head_ = count_ = 0; }

 private:
  void grow() {
    std::vector<T> bigger(std::max<std::size_t>(8, items_.size() * 2));
    for (std::size_t i = 0; i < count_; ++i) {
      bigger[i] = (*this)[i];
    }
    items_ = std::move(bigger);
    mask_ = items_.size() - 1;
    head_ = 0;
  }
  std::vector<T> items_;
  std::size_t mask_ = 0;  // the size is a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kpz::pc
