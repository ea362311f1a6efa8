// Uniform type identifiers of the media kinds a notification attachment may hold.
#pragma once

namespace platform::uti {

// Names common image, audio and video formats as constant strings, for code that states or
// compares a media type. They are plain C strings, so compare their text, not their pointers;
// inline gives every including file the same definition.
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypeGIF = "com.compuserve.gif";
inline constexpr const char* kUTTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* kUTTypeMPEG = "public.mpeg";
inline constexpr const char* kUTTypeMP3 = "public.mp3";
inline constexpr const char* kUTTypeMPEG4Audio = "public.mpeg-4-audio";
inline constexpr const char* kUTTypeAudioInterchangeFileFormat = "public.aiff-audio";
inline constexpr const char* kUTTypeWaveformAudio = "com.microsoft.waveform-audio";
inline constexpr const char* kUTTypeAVIMovie = "public.avi";

}  // namespace platform::uti
