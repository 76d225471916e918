/*
 * Feeds camera frames to the current asset reader and passes its payloads to the proxy producer.
 * setFormat installs a fresh reader and stop drops it; without one, pushFrame returns -1. The lock
 * covers only the reader pointer and the rotation, not the encoding.
 */
#include "engine/media/iOSHWVideoProducer.h"

#include "engine/media/iOSAssetReader.h"
#include "platform/Log.h"
#include "stack/media/ProxyPlugins.h"

std::unique_ptr<VideoProducer> HWVideoProducer::createHWVideoProducer(ProxyVideoProducer* producer) {
  return std::make_unique<iOSHWVideoProducer>(producer);
}

iOSHWVideoProducer::iOSHWVideoProducer(ProxyVideoProducer* producer) : mProducer(producer) {}

iOSHWVideoProducer::~iOSHWVideoProducer() = default;

void iOSHWVideoProducer::setFormat(int width, int height, int fps, int bitrate, int profile) {
  // The settings are looked up only for the log; the reader is made even when none are found.
  if (auto settings = iOSAssetReader::getVideoSettings(width, height, bitrate, fps, profile)) {
    platform::log::linef("Profile and level is %s", settings->profileLevel.c_str());
  }
  auto reader = std::make_shared<iOSAssetReader>(width, height, bitrate, fps, profile);
  std::lock_guard<std::mutex> lock(mSenderMutex);
  // Applied under the lock, so a rotation set before or during the format change reaches the new
  // reader.
  reader->setRotation(mRotation);
  mReader = std::move(reader);
}

void iOSHWVideoProducer::setRotation(int degrees) {
  std::lock_guard<std::mutex> lock(mSenderMutex);
  if (mReader) mReader->setRotation(degrees);
  mRotation = degrees;
}

int iOSHWVideoProducer::pushFrame(const platform::video::SampleBuffer& sample) {
  std::shared_ptr<iOSAssetReader> reader;
  {
    // Only the pointer is copied under the lock, so stop and setFormat need not wait for a frame
    // being encoded.
    std::lock_guard<std::mutex> lock(mSenderMutex);
    reader = mReader;
  }
  if (!reader || !mProducer) return -1;
  // The reader is kept alive by this call even if stop() drops it meanwhile.
  return reader->encodeFrame(sample, [this, &reader](const uint8_t* data, size_t size, unsigned duration, bool marker) {
    if (mProducer->send(data, static_cast<unsigned>(size), duration, marker) == 1) reader->forceIFrame();
  });
}

void iOSHWVideoProducer::stop() {
  std::lock_guard<std::mutex> lock(mSenderMutex);
  mReader.reset();
}
