/*
 * Connects OpenSSL sessions to the engine's buffers, either through a memory BIO or through a BIO
 * method whose callbacks work on a stream_bio. There, lend offers input, the session pulls it
 * through on_read, and settle must run before the lent memory goes, as it copies what is unread.
 * Session output gathers in output_ until take_output. BIO and object point at each other, and
 * whichever goes first clears the other's pointer.
 */
#include "async/net/bio.h"

#include <algorithm>
#include <cstring>

#include <openssl/buffer.h>

namespace varnik::async::net {

int bio::read(void* buffer, int length)
{
  return bio_ ? BIO_read(bio_, buffer, length) : 0;
}

int bio::write(const void* data, int length)
{
  return bio_ ? BIO_write(bio_, data, length) : 0;
}

BIO* bio::make()
{
  bio_ = BIO_new(BIO_s_mem());
  return bio_;
}

// Judges by the buffer's capacity (max), not its length: a drained memory BIO can still hold its
// allocation.
bool bio::drained_with_memory()
{
  BUF_MEM* memory = nullptr;
  return bio_ && BIO_ctrl_pending(bio_) == 0 && BIO_get_mem_ptr(bio_, &memory) > 0 && memory &&
         memory->max > 0;
}

// The earlier BIO is not freed here, and bio_ still points at it if the allocation fails.
BIO* bio::renew()
{
  BIO* fresh = BIO_new(BIO_s_mem());
  if (fresh)
    bio_ = fresh;
  return fresh;
}

namespace {

// The method of every stream BIO, made once for the process.
BIO_METHOD* stream_method(BIO_METHOD* (*make)())
{
  static BIO_METHOD* const method = make();
  return method;
}

}  // namespace

stream_bio::~stream_bio()
{
  // A session that outlives this object must not reach it.
  if (bio_)
    BIO_set_data(bio_, nullptr);
}

BIO* stream_bio::make()
{
  BIO_METHOD* method = stream_method([]() -> BIO_METHOD* {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "engine stream");
    if (made && (!BIO_meth_set_read(made, &stream_bio::on_read) ||
                 !BIO_meth_set_write(made, &stream_bio::on_write) ||
                 !BIO_meth_set_ctrl(made, &stream_bio::on_ctrl) ||
                 !BIO_meth_set_destroy(made, &stream_bio::on_destroy))) {
      BIO_meth_free(made);
      made = nullptr;
    }
    return made;
  });
  bio_ = method ? BIO_new(method) : nullptr;
  if (bio_) {
    BIO_set_data(bio_, this);
    // OpenSSL refuses reads and writes on a BIO not marked initialised.
    BIO_set_init(bio_, 1);
  }
  return bio_;
}

// Borrows the bytes without a copy if nothing earlier is held. If 97 of 100 lent bytes were read,
// lending 50 more moves the 3 left into kept_, which then holds 53. A loan read to its end still
// counts as held until settle.
void stream_bio::lend(const char* data, size_t length)
{
  if (length == 0)
    return;
  // Unread bytes of an earlier read go first.
  if (kept_read_ < kept_.size() || lent_) {
    settle();
    // What the session has read of the copy goes before the copy grows, so
    // a session that always leaves a few bytes unread keeps no more than
    // those and the new ones.
    kept_.erase(0, kept_read_);
    kept_read_ = 0;
    kept_.append(data, length);
    return;
  }
  lent_ = data;
  lent_length_ = length;
  lent_read_ = 0;
}

void stream_bio::settle()
{
  if (lent_ && lent_read_ < lent_length_) {
    kept_.erase(0, kept_read_);
    kept_read_ = 0;
    kept_.append(lent_ + lent_read_, lent_length_ - lent_read_);
  }
  lent_ = nullptr;
  lent_length_ = 0;
  lent_read_ = 0;
  // Swapping with a new string frees the heap memory, which clear() would normally keep.
  if (kept_read_ == kept_.size()) {
    std::string().swap(kept_);
    kept_read_ = 0;
  }
}

size_t stream_bio::input_pending() const
{
  return (kept_.size() - kept_read_) + (lent_length_ - lent_read_);
}

void stream_bio::take_output(std::string& out)
{
  if (out.empty())
    out.swap(output_);
  else
    out.append(output_);
  // Whatever it held, the string starts afresh.
  std::string().swap(output_);
}

int stream_bio::on_read(BIO* b, char* out, int length)
{
  BIO_clear_retry_flags(b);
  auto* self = static_cast<stream_bio*>(BIO_get_data(b));
  size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
  size_t given = 0;
  if (self && self->kept_read_ < self->kept_.size()) {
    const size_t n = std::min(wanted, self->kept_.size() - self->kept_read_);
    std::memcpy(out, self->kept_.data() + self->kept_read_, n);
    self->kept_read_ += n;
    given += n;
  }
  if (self && given < wanted && self->lent_read_ < self->lent_length_) {
    const size_t n = std::min(wanted - given, self->lent_length_ - self->lent_read_);
    std::memcpy(out + given, self->lent_ + self->lent_read_, n);
    self->lent_read_ += n;
    given += n;
  }
  // Nothing yet, as a memory BIO that runs dry: try again later.
  if (given == 0) {
    // Without this flag the session would take the -1 for a failure, not for a wait for input.
    BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(given);
}

int stream_bio::on_write(BIO* b, const char* in, int length)
{
  BIO_clear_retry_flags(b);
  auto* self = static_cast<stream_bio*>(BIO_get_data(b));
  // An empty write is no error, but a BIO whose object has gone fails without a retry flag.
  if (!self || length <= 0)
    return length <= 0 ? 0 : -1;
  self->output_.append(in, static_cast<size_t>(length));
  return length;
}

long stream_bio::on_ctrl(BIO* b, int command, long, void*)
{
  const auto* self = static_cast<const stream_bio*>(BIO_get_data(b));
  switch (command) {
  case BIO_CTRL_PENDING:
    return self ? static_cast<long>(self->input_pending()) : 0;
  case BIO_CTRL_WPENDING:
    return self ? static_cast<long>(self->output_pending()) : 0;
  // Written bytes are already in output_, so a flush has nothing to do, but 0 would tell the
  // session that it failed.
  case BIO_CTRL_FLUSH:
    return 1;
  default:
    return 0;
  }
}

int stream_bio::on_destroy(BIO* b)
{
  // Keeps the destructor from touching a BIO that OpenSSL has already freed.
  if (auto* self = static_cast<stream_bio*>(BIO_get_data(b)))
    self->bio_ = nullptr;
  BIO_set_data(b, nullptr);
  BIO_set_init(b, 0);
  return 1;
}

}  // namespace varnik::async::net
