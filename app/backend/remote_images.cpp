/*
 * Holds one image cache for the whole process; the getter lends a non-owning pointer, null until
 * one is set.
 */
#include "backend/remote_images.h"

namespace app {

namespace {

std::shared_ptr<RemoteImages>& installed()
{
    static std::shared_ptr<RemoteImages> images;
    return images;
}

}  // namespace

RemoteImages* remoteImages()
{
    return installed().get();
}

void setRemoteImages(std::shared_ptr<RemoteImages> images)
{
    installed() = std::move(images);
}

}  // namespace app
