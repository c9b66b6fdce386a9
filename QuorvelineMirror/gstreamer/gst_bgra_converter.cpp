// The BGRA converter on GStreamer's video converter: the maths videoconvert
// applies, without a pipeline around it.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <mutex>

#include "QuorvelineMirror/bgra_converter.h"

namespace quorveline::mirror {

namespace {

// bt601 leaves the switch and shares the final return with values outside the three cases.
GstVideoColorMatrix gstMatrix(VideoFrame::Matrix matrix) {
    switch (matrix) {
        case VideoFrame::Matrix::bt709:
            return GST_VIDEO_COLOR_MATRIX_BT709;
        case VideoFrame::Matrix::bt2020:
            return GST_VIDEO_COLOR_MATRIX_BT2020;
        case VideoFrame::Matrix::bt601:
            break;
    }
    return GST_VIDEO_COLOR_MATRIX_BT601;
}

bool readable(const VideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0)
        return false;
    // I420 halves the chroma width rounding up: a frame 5 pixels wide needs chroma rows of at
    // least 3 bytes.
    const int chromaWidth = (frame.width + 1) / 2;
    for (int p = 0; p < 3; ++p)
        if (!frame.planes[p] || frame.strides[p] < (p == 0 ? frame.width : chromaWidth))
            return false;
    return true;
}

}  // namespace

// The converter of one size and colour encoding.
class BgraConverter::Setup {
  public:
    Setup(const VideoFrame& frame) : matrix_(frame.matrix), fullRange_(frame.fullRange) {
        static std::once_flag once;
        std::call_once(once, [] { gst_init(nullptr, nullptr); });
        gst_video_info_set_format(&in_, GST_VIDEO_FORMAT_I420, guint(frame.width),
                                  guint(frame.height));
        // Set after the format, because gst_video_info_set_format fills in default colorimetry
        // that would overwrite these values.
        in_.colorimetry.matrix = gstMatrix(frame.matrix);
        in_.colorimetry.range =
            frame.fullRange ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
        gst_video_info_set_format(&out_, GST_VIDEO_FORMAT_BGRA, guint(frame.width),
                                  guint(frame.height));
        converter_ = gst_video_converter_new(&in_, &out_, nullptr);
    }
    ~Setup() {
        if (converter_)
            gst_video_converter_free(converter_);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // Strides are not compared: convert takes them anew from every frame, so a change of padding
    // needs no new converter.
    bool fits(const VideoFrame& frame) const {
        return frame.width == GST_VIDEO_INFO_WIDTH(&in_) &&
               frame.height == GST_VIDEO_INFO_HEIGHT(&in_) && frame.matrix == matrix_ &&
               frame.fullRange == fullRange_;
    }

    bool convert(const VideoFrame& frame, std::uint8_t* bgra, int stride) {
        if (!converter_)
            return false;
        // Filled by hand around the caller's memory, with no GstBuffer mapped. The pointers are
        // used during this call alone, so nothing needs unmapping afterwards.
        GstVideoFrame in{};
        in.info = in_;
        for (int p = 0; p < 3; ++p) {
            in.info.stride[p] = frame.strides[p];
            in.data[p] = const_cast<std::uint8_t*>(frame.planes[p]);  // only read
        }
        GstVideoFrame out{};
        out.info = out_;
        // Replaces the default row length, so rows in the target may carry padding.
        out.info.stride[0] = stride;
        out.data[0] = bgra;
        gst_video_converter_frame(converter_, &in, &out);
        return true;
    }

  private:
    VideoFrame::Matrix matrix_;
    bool fullRange_;
    GstVideoInfo in_{};
    GstVideoInfo out_{};
    GstVideoConverter* converter_ = nullptr;
};

// Defined here, where Setup is complete, since unique_ptr needs the full type to delete it.
BgraConverter::BgraConverter() = default;
BgraConverter::~BgraConverter() = default;

bool BgraConverter::convert(const VideoFrame& frame, std::uint8_t* bgra, int stride) {
    // BGRA takes four bytes a pixel, so a width of 1920 needs a stride of at least 7680; negative
    // strides are refused as well.
    if (!readable(frame) || !bgra || stride < frame.width * 4)
        return false;
    // A change of size, matrix or range replaces the whole set-up.
    if (!setup_ || !setup_->fits(frame))
        setup_ = std::make_unique<Setup>(frame);
    return setup_->convert(frame, bgra, stride);
}

}  // namespace quorveline::mirror
