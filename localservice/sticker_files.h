#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Real sticker pictures for the service: still and animated WebP, and
// gzip'd Lottie animations, made from nothing at start or converted from
// what a user adds.
namespace localservice::sticker_files {

// A still WebP of `picture`, scaled down to at most 512 px a side.
QByteArray stillWebp(const QImage& picture);
// An animated WebP of the frames, each shown `frameMs`.
QByteArray animatedWebp(const QList<QImage>& frames, int frameMs);
// A drawn picture: a coloured disc with a mark, `seed` choosing both.
QImage drawn(int seed, int side = 512);
// Frames of a square sliding across, for generated animations.
QList<QImage> sliding(int seed, int frames = 12, int side = 256);
// A Lottie animation of a shape moving over 30 frames at 30 fps, gzip'd.
QByteArray lottieTgs(int seed);

// gzip of `bytes`, and its inverse; none when the input is no gzip stream
// or inflates beyond `cap` bytes.
QByteArray gzip(const QByteArray& bytes);
std::optional<QByteArray> gunzip(const QByteArray& bytes, qsizetype cap);

// The frames of a GIF (at most `maxFrames`), and their delay.
QList<QImage> gifFrames(const QByteArray& gif, int maxFrames, int* frameMs);

// Whether the bytes begin like a WebP, a PNG, a GIF, or a video container.
bool isWebp(const QByteArray& bytes);
bool isGif(const QByteArray& bytes);
bool isVideo(const QByteArray& bytes);

// The JPEG with its near-white background made transparent, as PNG.
QByteArray cutout(const QByteArray& jpeg);

}  // namespace localservice::sticker_files
