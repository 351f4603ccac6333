// A first-in first-out queue for the engine's per-connection queues: a ring
// that holds no memory while it is empty. A std::deque allocates its map and
// a first block when it is made, over half a kilobyte per queue, and a
// socket keeps several queues that are empty nearly all the time; an idle
// flow pays for every one of them. The ring allocates at its first push,
// doubles when full and gives its memory back once it has been emptied.
//
// Elements move when the ring grows: keep no pointer into one (a short
// std::string keeps its bytes inside itself) across a push.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace varnik::async {

template <class T>
class fifo {
public:
  fifo() = default;
  fifo(const fifo&) = delete;
  fifo& operator=(const fifo&) = delete;
  fifo(fifo&& other) noexcept { swap(other); }
  fifo& operator=(fifo&& other) noexcept
  {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~fifo() { clear(); }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // Slots allocated; zero while empty.
  size_t capacity() const { return capacity_; }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  T& back() { return (*this)[size_ - 1]; }
  // The i-th element from the front.
  T& operator[](size_t i) { return slots_[(head_ + i) & (capacity_ - 1)]; }
  const T& operator[](size_t i) const { return slots_[(head_ + i) & (capacity_ - 1)]; }

  template <class... Args>
  T& emplace_back(Args&&... args)
  {
    if (size_ == capacity_)
      grow();
    T* slot = &slots_[(head_ + size_) & (capacity_ - 1)];
    new (slot) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void push_back(const T& value) { emplace_back(value); }

  void pop_front()
  {
    slots_[head_].~T();
    head_ = (head_ + 1) & (capacity_ - 1);
    if (--size_ == 0)
      release();
  }

  void clear()
  {
    while (size_ > 0) {
      slots_[head_].~T();
      head_ = (head_ + 1) & (capacity_ - 1);
      --size_;
    }
    release();
  }

  void swap(fifo& other) noexcept
  {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

private:
  static constexpr size_t first_capacity = 4;

  void grow()
  {
    const size_t capacity = capacity_ ? capacity_ * 2 : first_capacity;
    T* slots = std::allocator<T>().allocate(capacity);
    for (size_t i = 0; i < size_; ++i) {
      T& from = (*this)[i];
      new (&slots[i]) T(std::move(from));
      from.~T();
    }
    if (slots_)
      std::allocator<T>().deallocate(slots_, capacity_);
    slots_ = slots;
    capacity_ = capacity;
    head_ = 0;
  }

  void release()
  {
    if (slots_)
      std::allocator<T>().deallocate(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = 0;
    head_ = 0;
  }

  T* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace varnik::async
