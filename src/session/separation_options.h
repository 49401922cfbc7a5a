#pragma once

// How a song is separated, as people who use Demucs set it: all stems or
// two (one stem and the rest of the song), the stem files' format, the
// device, and quality against time (shifts, overlap, segment length,
// jobs). One value type, its checks, its words on the command line and in
// the settings, and its arguments on Demucs's own command line: the window
// and stemdesk-cli use these and nothing else. The values are only read,
// never probed: nothing here starts a program or looks for a device.
// Stateless; safe on any thread.

#include <QList>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace stemdesk {

enum class StemFormat { wav16, wav24, wav32f, flac, mp3 };
enum class SeparationDevice { automatic, cpu, cuda };

struct SeparationOptions {
    // The stem kept beside the rest of the song ("vocals" gives vocals and
    // no_vocals); empty for every stem the model makes.
    QString two_stems;
    StemFormat format = StemFormat::wav16;
    // kbit/s; used with StemFormat::mp3 only.
    int mp3_bitrate_kbps = 320;
    SeparationDevice device = SeparationDevice::automatic;
    // Passes with random time shifts, averaged (Demucs: 1).
    int shifts = 1;
    // How much consecutive pieces of the song overlap, 0 to MAX_OVERLAP
    // (Demucs: 0.25).
    double overlap = 0.25;
    // The length of the pieces in seconds; 0: the model's own.
    int segment_s = 0;
    // CPU threads Demucs separates with side by side (its -j); 0: one.
    int jobs = 0;
    // A folder of models of one's own (Demucs's --repo: .th models and .yaml
    // bags); empty for Demucs's own models. Absolute.
    QString models_dir;

    friend bool operator==(const SeparationOptions&, const SeparationOptions&) = default;
};

// The stems that can be kept alone ("--two-stems"), in the window's order.
inline const QStringList TWO_STEM_CHOICES = {QStringLiteral("vocals"), QStringLiteral("drums"),
                                             QStringLiteral("bass"), QStringLiteral("other")};
// The bitrates an MP3 (MPEG-1 Layer III) frame can have, in kbit/s.
inline const QList<int> MP3_BITRATES = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// How the window names two stems of `stem`: "Vocals / No vocals".
QString two_stems_label(const QString& stem);
inline constexpr int MAX_SHIFTS = 10;
inline constexpr double MAX_OVERLAP = 0.99;
inline constexpr int MAX_SEGMENT_S = 600;
// The Transformer models (htdemucs, htdemucs_ft, htdemucs_6s) were trained
// on 7.8-second pieces and refuse longer ones; Demucs takes whole seconds.
inline constexpr int TRANSFORMER_MAX_SEGMENT_S = 7;
inline constexpr int MAX_JOBS = 32;

// The words stemdesk-cli and the settings use: "wav", "wav24", "wav32f",
// "flac", "mp3"; "auto", "cpu", "cuda".
QString format_word(StemFormat format);
std::optional<StemFormat> format_from_word(const QString& word);
QString device_word(SeparationDevice device);
std::optional<SeparationDevice> device_from_word(const QString& word);
inline const QStringList FORMAT_WORDS = {QStringLiteral("wav"), QStringLiteral("wav24"), QStringLiteral("wav32f"),
                                         QStringLiteral("flac"), QStringLiteral("mp3")};
inline const QStringList DEVICE_WORDS = {QStringLiteral("auto"), QStringLiteral("cpu"), QStringLiteral("cuda")};

// One option of a separation as it is saved and typed: its name in the
// window's settings (below "stems/") and in the queue's file, its flag on
// stemdesk-cli's command line, its value as those hold it, and how a value
// becomes it. The settings, the queue's file and the command line read and
// write the options through this table alone: a new option is a new row
// (and its words on Demucs's command line, demucs_option_arguments).
struct SeparationOptionField {
    QString settings_key;  // "two_stems"
    QString file_key;      // "two_stems", "mp3_bitrate_kbps"
    QString flag;          // "two-stems": stemdesk-cli's --two-stems
    // The option's value in `options`: a text or a number.
    QVariant (*value)(const SeparationOptions& options) = nullptr;
    // Takes `value` (the command line's text, a setting, a value of the
    // file) into `options`; the problem, naming the flag ("--shifts takes a
    // whole number, not 'two'"), when it is no value of this option at all.
    // Whether the options then hold together is separation_options_problem's
    // to say.
    QString (*take)(SeparationOptions& options, const QVariant& value) = nullptr;
};
extern const QList<SeparationOptionField> SEPARATION_OPTION_FIELDS;

// The options as the files keep them (the queue's, a song's record), by
// their file keys; and back: a value that is missing or not one of an
// option's leaves its default (whether they hold together is
// separation_options_problem's to say).
QJsonObject separation_options_json(const SeparationOptions& options);
SeparationOptions separation_options_from_json(const QJsonObject& json);

// The extension of the stem files written in `format`: ".wav", ".flac",
// ".mp3".
QString stem_file_ext(StemFormat format);

// Whether `model` is one of the Transformer models, whose segment is
// limited to TRANSFORMER_MAX_SEGMENT_S.
bool is_transformer_model(const QString& model);

// Why `options` cannot be used for a separation with `model`, naming the
// value at fault; an empty text when they can.
QString separation_options_problem(const SeparationOptions& options, const QString& model);

// Whether the separation gives a drums stem, which the kick-ducking repair
// and the drum details work from: all stems do, and drums / no drums.
bool gives_drums_stem(const SeparationOptions& options);

// The options as Demucs's command line spells them, only those that differ
// from what it does by itself: "--two-stems vocals", "--int24",
// "--float32", "--flac", "--mp3 --mp3-bitrate 192", "-d cpu", "--shifts 2",
// "--overlap 0.5", "--segment 7", "-j 4", "--repo /abs/folder". Expects
// options without a problem.
QStringList demucs_option_arguments(const SeparationOptions& options);

}  // namespace stemdesk
