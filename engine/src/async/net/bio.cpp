#include "async/net/bio.h"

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

}  // namespace varnik::async::net
