#include "async/net/bio.h"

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

bool bio::drained_with_memory()
{
  BUF_MEM* memory = nullptr;
  return bio_ && BIO_ctrl_pending(bio_) == 0 && BIO_get_mem_ptr(bio_, &memory) > 0 && memory &&
         memory->max > 0;
}

BIO* bio::renew()
{
  BIO* fresh = BIO_new(BIO_s_mem());
  if (fresh)
    bio_ = fresh;
  return fresh;
}

}  // namespace varnik::async::net
