// The video as a sink: the container writer. It opens the streams, hands pictures and sound to
// the encoders on a thread of its own and muxes the packets with exact timestamps. Its pieces
// are apart: the pictures (video_pictures.h), the sound (audio_feed.h), a chosen frame rate
// (frame_rate.h), the codecs and their settings (video_codec.h).
//
// A frame's stages: the scan-out (shared with the other sinks) -> its picture, on the sink's
// thread -> the encoder and the packets rescaled to the stream's time base, on the encoding
// thread, which also encodes the audio in order.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/retrace.h"
#include "output/capture/audio_feed.h"
#include "output/capture/frame_rate.h"
#include "output/capture/sinks.h"
#include "output/capture/video_codec.h"
#include "output/capture/video_pictures.h"
#include "output/staged_file.h"

namespace sav {

namespace {

// Every scan-out's time is a whole number of these units: the dot clock's ticks per second
// over their common divisor with a scan-out period (800 x 449 ticks), so 1/125,875 s, and a
// scan-out period is 1,796 of them.
constexpr int64_t kUnitTicks = std::gcd(kTicksPerSecond, kTicksPerScanout);
constexpr AVRational kScanoutTimeBase{1, static_cast<int>(kTicksPerSecond / kUnitTicks)};
constexpr AVRational kScanoutRate{static_cast<int>(kTicksPerSecond / kUnitTicks),
                                  static_cast<int>(kTicksPerScanout / kUnitTicks)};
// The sharing containers' default: 1440x1080 is 4:3 at the height video sites keep sharpest.
constexpr int kSharingWidth = 1440;
constexpr int kSharingHeight = 1080;
// Pictures made ready ahead of the encoder: enough that scaling the next picture overlaps with
// encoding this one, few enough (2.3 MB each at 1440x1080) to stay out of the memory budget.
constexpr std::size_t kPicturesAhead = 4;

// The muxer writes through an I/O context of our own on the staged file's descriptor, so that
// nothing reopens the output by its name.
void FreeOutputIo(AVIOContext*& io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

struct FormatFree {
  void operator()(AVFormatContext* f) const {
    FreeOutputIo(f->pb);
    avformat_free_context(f);
  }
};

int WriteToStaged(void* opaque, uint8_t* bytes, int size) {
  StagedFile& file = *static_cast<StagedFile*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(file.fd(), bytes + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.NoteWriteError(errno);
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t SeekInStaged(void* opaque, int64_t offset, int whence) {
  const StagedFile& file = *static_cast<const StagedFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(file.fd(), &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(file.fd(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

constexpr int kOutputIoBufferSize = 1 << 16;

AVIOContext* OpenOutputIo(StagedFile& file) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputIoBufferSize));
  if (buffer == nullptr) return nullptr;
  // A device or FIFO cannot seek: the muxer then writes what it can without going back.
  const bool seekable = ::lseek(file.fd(), 0, SEEK_CUR) >= 0;
  AVIOContext* io = avio_alloc_context(buffer, kOutputIoBufferSize, 1, &file, nullptr,
                                       WriteToStaged, seekable ? SeekInStaged : nullptr);
  if (io == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  return io;
}

class VideoSink final : public CaptureSink {
 public:
  explicit VideoSink(const VideoSettings& settings)
      : settings_(settings), container_(ContainerFor(settings.path)) {}

  ~VideoSink() override { StopEncoding(); }
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  bool Start(std::string* error) override;
  void AddFrame(const CapturedFrame& frame) override;
  void AddAudio(std::span<const int16_t> interleaved) override;
  bool Finish(const CaptureEnd& end, std::string* error) override;

 private:
  // Either thread may fail; the first reason is kept.
  bool Fail(const std::string& why) {
    std::lock_guard lock(error_mutex_);
    if (error_.empty()) error_ = "writing '" + settings_.path.string() + "' failed: " + why;
    failed_.store(true);
    return false;
  }
  // Memory that ran out on either thread: the reason was made when there was memory.
  void FailOutOfMemory() {
    std::lock_guard lock(error_mutex_);
    if (error_.empty()) error_.swap(out_of_memory_);
    failed_.store(true);
  }
  bool failed() const { return failed_.load(); }

  // Two stages: the sink's own thread makes the pictures (the scaler), the encoding thread
  // encodes them and the audio, in the order they came, and is the only one that muxes.
  struct Task {
    AVFrame* picture = nullptr;  // owned by the task; or
    std::vector<int16_t> audio;  // or neither: the end
  };
  void Queue(Task task);
  void RunEncoding();
  void StopEncoding();
  bool OpenStreams(std::string* error);
  void EncodePicture(const CapturedFrame& frame, int64_t pts);
  bool SendVideo(AVFrame* picture);
  bool SendAudio(AVFrame* samples);
  bool Drain(AVCodecContext* ctx, AVStream* stream, int64_t duration);

  VideoSettings settings_;
  StagedFile staged_;
  VideoContainer container_;
  std::mutex error_mutex_;
  std::string error_;
  std::string out_of_memory_;
  std::atomic<bool> failed_{false};

  std::mutex tasks_mutex_;
  std::condition_variable tasks_changed_;
  std::deque<Task> tasks_;
  std::size_t pictures_queued_ = 0;
  std::thread encoder_;
  bool stop_encoding_ = false;  // under tasks_mutex_

  std::unique_ptr<AVFormatContext, FormatFree> format_;
  CodecContext video_;
  CodecContext audio_;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AvPacket packet_;
  AudioFeed audio_feed_;
  VideoPictures pictures_;
  std::unique_ptr<FrameRateChange> frame_rate_;  // when one is chosen
  bool resample_ = false;                        // a chosen frame rate, not every scan-out
};

bool VideoSink::Start(std::string* error) {
  out_of_memory_ = "writing '" + settings_.path.string() + "' failed: out of memory";
  if (!staged_.Open(settings_.path, error)) return false;
  if (!OpenStreams(error)) {
    format_.reset();
    staged_.Discard();
    return false;
  }
  try {
    encoder_ = std::thread([this] { RunEncoding(); });
  } catch (const std::system_error& e) {
    *error = "cannot write '" + settings_.path.string() + "': cannot start a thread: " + e.what();
    format_.reset();
    staged_.Discard();
    return false;
  }
  return true;
}

void VideoSink::Queue(Task task) {
  std::unique_lock lock(tasks_mutex_);
  if (task.picture != nullptr) {
    tasks_changed_.wait(lock, [&] { return pictures_queued_ < kPicturesAhead; });
    ++pictures_queued_;
  }
  tasks_.push_back(std::move(task));
  lock.unlock();
  tasks_changed_.notify_all();
}

void VideoSink::RunEncoding() {
  while (true) {
    std::unique_lock lock(tasks_mutex_);
    tasks_changed_.wait(lock, [&] { return !tasks_.empty() || stop_encoding_; });
    if (tasks_.empty()) return;  // stopped, with everything queued encoded
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    if (task.picture != nullptr) --pictures_queued_;
    lock.unlock();
    tasks_changed_.notify_all();
    try {
      if (task.picture != nullptr) {
        if (!failed()) SendVideo(task.picture);
      } else if (!task.audio.empty()) {
        if (!failed()) {
          audio_feed_.Push(
              task.audio, [this](AVFrame* samples) { return SendAudio(samples); },
              [this](const std::string& why) { return Fail(why); });
        }
      }
    } catch (const std::bad_alloc&) {
      FailOutOfMemory();
    }
    if (task.picture == nullptr && task.audio.empty()) return;
    av_frame_free(&task.picture);
  }
}

void VideoSink::StopEncoding() {
  if (!encoder_.joinable()) return;
  // A flag, not a task: the encoder must stop also when memory has run out.
  {
    std::lock_guard lock(tasks_mutex_);
    stop_encoding_ = true;
  }
  tasks_changed_.notify_all();
  encoder_.join();
}

bool VideoSink::OpenStreams(std::string* error) {
  const std::string name = settings_.path.string();
  auto fail = [&](const std::string& why) {
    *error = "cannot write '" + name + "': " + why;
    return false;
  };
  const char* format_name = container_ == VideoContainer::kMp4    ? "mp4"
                            : container_ == VideoContainer::kWebm ? "webm"
                                                                  : "matroska";
  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, format_name, nullptr);
  if (rc < 0 || raw == nullptr) return fail(AvErrorText(rc));
  format_.reset(raw);
  format_->flags |= AVFMT_FLAG_BITEXACT;
  const bool global_header = (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  const bool lossless = container_ == VideoContainer::kMatroska;
  const int width =
      settings_.width > 0 ? settings_.width : (lossless ? kScreenWidth : kSharingWidth);
  const int height =
      settings_.height > 0 ? settings_.height : (lossless ? kScreenHeight : kSharingHeight);
  const bool native = width == kScreenWidth && height == kScreenHeight;
  ScreenRect rect = native ? ScreenRect{0, 0, width, height} : LetterboxRect(width, height);
  // The raw frame buffer keeps the monitor's tall pixels (5:6, shown at 4:3); an enlarged
  // picture has them corrected already.
  const AVRational sample_aspect = native ? AVRational{5, 6} : AVRational{1, 1};
  if (!lossless) {
    // 4:2:0 chroma covers 2x2 pixels: the picture starts and ends on even positions.
    rect = {rect.x & ~1, rect.y & ~1, rect.w & ~1, rect.h & ~1};
  }

  const Rational fps = settings_.fps;
  resample_ = fps.num > 0;
  if (resample_) frame_rate_ = std::make_unique<FrameRateChange>(fps);
  VideoEncoderRequest request;
  request.container = container_;
  request.codec = settings_.codec;
  request.quality = settings_.quality;
  request.sample_aspect = sample_aspect;
  request.width = width;
  request.height = height;
  request.time_base = resample_ ? AVRational{fps.den, fps.num} : kScanoutTimeBase;
  request.frame_rate = resample_ ? AVRational{fps.num, fps.den} : kScanoutRate;
  request.global_header = global_header;
  video_ = OpenVideoEncoder(request, error);
  if (!video_) return fail(*error);
  audio_ = OpenAudioEncoder(container_, global_header, error);
  if (!audio_) return fail(*error);

  video_stream_ = avformat_new_stream(format_.get(), nullptr);
  audio_stream_ = avformat_new_stream(format_.get(), nullptr);
  if (video_stream_ == nullptr || audio_stream_ == nullptr) return fail("out of memory");
  video_stream_->time_base = video_->time_base;
  video_stream_->avg_frame_rate = video_->framerate;
  video_stream_->sample_aspect_ratio = sample_aspect;  // Matroska: as the display size
  audio_stream_->time_base = audio_->time_base;
  if (avcodec_parameters_from_context(video_stream_->codecpar, video_.get()) < 0 ||
      avcodec_parameters_from_context(audio_stream_->codecpar, audio_.get()) < 0) {
    return fail("out of memory");
  }

  // Matroska moves every block of an Opus track earlier by the codec's delay (its priming
  // samples, which the decoder drops), so the first sample is stamped that much later here
  // and lands at time 0.
  const int64_t first_sample = container_ == VideoContainer::kWebm ? audio_->initial_padding : 0;
  std::string why;
  if (!audio_feed_.Open(audio_.get(), first_sample, &why)) return fail(why);
  if (!pictures_.Open(video_->pix_fmt, width, height, rect, native, sample_aspect)) {
    return fail("out of memory");
  }
  packet_.reset(av_packet_alloc());
  if (!packet_) return fail("out of memory");

  format_->pb = OpenOutputIo(staged_);
  if (format_->pb == nullptr) return fail("out of memory");
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The .mp4 writer reads its own output back by this name to move the index to the front.
  format_->url = av_strdup(staged_.writing_path().c_str());
  if (format_->url == nullptr) return fail("out of memory");
  AVDictionary* options = nullptr;
  // Players on the web start an .mp4 before all of it has arrived when its index comes first.
  if (container_ == VideoContainer::kMp4) {
    av_dict_set(&options, "movflags", "+faststart", 0);
    // The edit that places the first frame one scan-out period after time 0 is in the movie's
    // own time scale: in milliseconds by default, which would move every frame by 0.27 ms.
    av_dict_set(&options, "movie_timescale", std::to_string(kScanoutTimeBase.den).c_str(), 0);
  }
  if (container_ == VideoContainer::kWebm) {
    // Opus starts with priming samples stamped before time 0. The WebM writer stores them with
    // the codec's delay, so nothing needs moving; left to the generic rule, every stream would
    // be moved 6.5 ms later.
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
  }
  rc = avformat_write_header(format_.get(), &options);
  av_dict_free(&options);
  if (rc < 0) return fail(AvErrorText(rc));
  return true;
}

void VideoSink::EncodePicture(const CapturedFrame& frame, int64_t pts) {
  AVFrame* picture = pictures_.Make(frame.scanout);
  if (picture == nullptr) {
    Fail("out of memory");
    return;
  }
  picture->pts = pts;
  Queue(Task{picture, {}});
}

bool VideoSink::SendVideo(AVFrame* picture) {
  const int rc = avcodec_send_frame(video_.get(), picture);
  if (rc < 0) return Fail(AvErrorText(rc));
  // Each frame lasts one period of its rate: a scan-out period, or 1/fps.
  const int64_t duration = resample_ ? 1 : kScanoutRate.den;
  return Drain(video_.get(), video_stream_, duration);
}

bool VideoSink::SendAudio(AVFrame* samples) {
  const int rc = avcodec_send_frame(audio_.get(), samples);
  if (rc < 0) return Fail(AvErrorText(rc));
  return Drain(audio_.get(), audio_stream_, 0);
}

bool VideoSink::Drain(AVCodecContext* ctx, AVStream* stream, int64_t duration) {
  while (true) {
    int rc = avcodec_receive_packet(ctx, packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return Fail(AvErrorText(rc));
    if (duration > 0) packet_->duration = duration;
    av_packet_rescale_ts(packet_.get(), ctx->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    rc = av_interleaved_write_frame(format_.get(), packet_.get());
    if (rc < 0) return Fail(AvErrorText(rc));
  }
}

void VideoSink::AddFrame(const CapturedFrame& frame) try {
  if (failed()) return;
  if (!resample_) {
    // The retrace's show time in units of 1/125,875 s. Exact when the mode switch came at a
    // whole unit (it comes before the player's first wait, at time 0); rounded otherwise.
    EncodePicture(frame, (frame.tick + kUnitTicks / 2) / kUnitTicks);
    return;
  }
  frame_rate_->Add(frame, [this](const CapturedFrame& shown, int64_t k) {
    EncodePicture(shown, k);
    return !failed();
  });
} catch (const std::bad_alloc&) {
  FailOutOfMemory();
}

void VideoSink::AddAudio(std::span<const int16_t> interleaved) try {
  if (failed() || interleaved.empty()) return;
  Queue(Task{nullptr, std::vector<int16_t>(interleaved.begin(), interleaved.end())});
} catch (const std::bad_alloc&) {
  FailOutOfMemory();
}

bool VideoSink::Finish(const CaptureEnd& end, std::string* error) {
  if (!format_) return false;  // never started
  if (!end.abandoned && !failed() && frame_rate_) {
    frame_rate_->Finish([this](const CapturedFrame& shown, int64_t k) {
      EncodePicture(shown, k);
      return !failed();
    });
  }
  StopEncoding();  // from here on this thread alone uses the encoders and the muxer
  if (!end.abandoned && error_.empty()) {
    // What the resampler still holds, then the partial last audio frame.
    audio_feed_.Flush([this](AVFrame* samples) { return SendAudio(samples); },
                      [this](const std::string& why) { return Fail(why); });
    if (error_.empty()) SendVideo(nullptr);
    if (error_.empty()) SendAudio(nullptr);
    if (error_.empty()) {
      const int rc = av_write_trailer(format_.get());
      if (rc < 0) Fail(AvErrorText(rc));
    }
    if (error_.empty() && format_->pb->error < 0) Fail(AvErrorText(format_->pb->error));
    if (error_.empty()) {
      avio_flush(format_->pb);
      if (format_->pb->error < 0) Fail(AvErrorText(format_->pb->error));
    }
    FreeOutputIo(format_->pb);
  }
  format_.reset();
  video_.reset();
  audio_.reset();
  if (end.abandoned || !error_.empty()) {
    staged_.Discard();
    *error = error_;
    return false;
  }
  return staged_.Commit(error);
}

}  // namespace

std::unique_ptr<CaptureSink> MakeVideoSink(const VideoSettings& settings) {
  return std::make_unique<VideoSink>(settings);
}

}  // namespace sav
