/*
 * Puts the session's separation options on a row of controls and writes the user's changes back.
 * The constructor fills the lists, shows the session's values and only then connects the signals.
 * From then on a changed control runs store_options(), which hands the session a whole set of
 * options, and the session's options_changed runs show_options(), which puts its values on the
 * controls. Both directions meet in showing_: while it is set, the signals that the controls send
 * are not taken for the user's changes.
 */
#include "ui/separation_options_row.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "session/separation_options.h"
#include "session/stem_session.h"

namespace stemdesk {

namespace {

// A label for `control`, which it names for the keyboard and screen readers.
QLabel* label_for(const QString& text, QWidget* control)
{
    // Made without a parent: the label gets one when the row it stands in joins the widget's own
    // layout.
    auto* label = new QLabel(text);
    label->setBuddy(control);
    return label;
}

void add_labelled(QHBoxLayout* row, const QString& text, QWidget* control)
{
    // The label goes in first, so that it stands before its control; the space after the pair
    // keeps the next label from reading as part of this one.
    row->addWidget(label_for(text, control));
    row->addWidget(control);
    row->addSpacing(8);
}

}  // namespace

SeparationOptionsRow::SeparationOptionsRow(StemSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    stems_cb_ = new QComboBox;
    // The entry made from no stem has to stay first: index 0 is what show_options() falls back to
    // when the list lacks the session's stem.
    stems_cb_->addItem(two_stems_label(QString()), QString());
    for (const QString& stem : TWO_STEM_CHOICES)
        stems_cb_->addItem(two_stems_label(stem), stem);
    stems_cb_->setToolTip(QStringLiteral(
        "All stems: every stem the model makes (4, or 6 with htdemucs_6s).\n"
        "Two stems: one stem and the rest of the song (--two-stems), e.g. vocals and no vocals for karaoke:\n"
        "half the files, but not faster (Demucs separates every stem, then adds the others up).\n"
        "The repair and the drum details need a drums stem: all stems, or drums / no drums."));

    format_cb_ = new QComboBox;
    // Each entry carries its enum value as an int. show_options() finds the entry by that int and
    // store_options() casts it back, so entries can be reordered or reworded without changing what
    // is stored.
    format_cb_->addItem(QStringLiteral("WAV 16-bit"), QVariant::fromValue(static_cast<int>(StemFormat::wav16)));
    format_cb_->addItem(QStringLiteral("WAV 24-bit"), QVariant::fromValue(static_cast<int>(StemFormat::wav24)));
    format_cb_->addItem(QStringLiteral("WAV 32-bit float"), QVariant::fromValue(static_cast<int>(StemFormat::wav32f)));
    format_cb_->addItem(QStringLiteral("FLAC"), QVariant::fromValue(static_cast<int>(StemFormat::flac)));
    format_cb_->addItem(QStringLiteral("MP3"), QVariant::fromValue(static_cast<int>(StemFormat::mp3)));
    format_cb_->setToolTip(QStringLiteral(
        "WAV 16-bit: what Demucs writes by itself.\n"
        "WAV 24-bit (--int24) and 32-bit float (--float32): nothing lost on the way into a DAW;\n"
        "1.5 and 2 times the size of 16-bit.\n"
        "FLAC (--flac): lossless, about half the size of WAV.\n"
        "MP3 (--mp3): small files to send, at the bitrate beside; some detail is lost."));

    mp3_bitrate_cb_ = new QComboBox;
    // The table is walked from its end, so its last rate gets index 0, the entry shown for an
    // unknown bitrate. That entry is the highest only while MP3_BITRATES is in ascending order.
    std::for_each(MP3_BITRATES.crbegin(), MP3_BITRATES.crend(), [this](int rate) {
        mp3_bitrate_cb_->addItem(QStringLiteral("%1 kbit/s").arg(rate), rate);
    });
    mp3_bitrate_cb_->setToolTip(QStringLiteral(
        "The MP3 bitrate (--mp3-bitrate): higher sounds closer to the separated stem and makes larger files;\n"
        "320 kbit/s is about a quarter of a 16-bit WAV. Used with MP3 only."));

    device_cb_ = new QComboBox;
    device_cb_->addItem(QStringLiteral("Auto"), QVariant::fromValue(static_cast<int>(SeparationDevice::automatic)));
    device_cb_->addItem(QStringLiteral("CPU"), QVariant::fromValue(static_cast<int>(SeparationDevice::cpu)));
    device_cb_->addItem(QStringLiteral("GPU (CUDA)"), QVariant::fromValue(static_cast<int>(SeparationDevice::cuda)));
    device_cb_->setToolTip(QStringLiteral(
        "Auto: a CUDA graphics card when PyTorch finds one, else the processor.\n"
        "CPU (-d cpu): always the processor; a song takes a few minutes.\n"
        "GPU (-d cuda): an NVIDIA graphics card with CUDA, many times faster; Demucs fails where there is none."));

    shifts_spin_ = new QSpinBox;
    // setValue() clamps to this range: a larger number in the session shows as MAX_SHIFTS, and the
    // next change of any control here stores the clamped number. The other spin boxes do the same
    // with their limits.
    shifts_spin_->setRange(0, MAX_SHIFTS);
    shifts_spin_->setToolTip(QStringLiteral(
        "Shifts (--shifts): separates the song this many times, each shifted a little in time, and averages.\n"
        "Slightly cleaner stems for N times the time; 0 or 1 is one pass (Demucs uses 1; its authors used 10)."));

    overlap_spin_ = new QDoubleSpinBox;
    overlap_spin_->setRange(0.0, MAX_OVERLAP);
    // The box rounds its value to these two decimals, which show_options() has to allow for when
    // it compares.
    overlap_spin_->setDecimals(2);
    overlap_spin_->setSingleStep(0.05);
    overlap_spin_->setToolTip(QStringLiteral(
        "Overlap (--overlap): how much the pieces the song is cut into overlap, 0 to 0.99.\n"
        "More smooths the joins between pieces and takes longer (Demucs uses 0.25)."));

    segment_spin_ = new QSpinBox;
    segment_spin_->setRange(0, MAX_SEGMENT_S);
    segment_spin_->setSuffix(QStringLiteral(" s"));
    // Shown in place of "0 s", since 0 is the lowest value of the range; store_options() still
    // reads the number 0.
    segment_spin_->setSpecialValueText(QStringLiteral("Model's"));
    segment_spin_->setToolTip(QStringLiteral(
        "Segment (--segment): the length of the pieces in seconds. With the mdx and hdemucs models shorter\n"
        "pieces need less memory (a small GPU) and may cost a little quality. The htdemucs models take at most\n"
        "7 s and pad every piece back to 7.8 s: there a shorter one saves no memory and costs time.\n"
        "Model's: the model's own."));

    jobs_spin_ = new QSpinBox;
    jobs_spin_->setRange(0, MAX_JOBS);
    jobs_spin_->setSpecialValueText(QStringLiteral("Off"));
    jobs_spin_->setToolTip(QStringLiteral(
        "Jobs (-j): CPU threads Demucs separates the pieces with, side by side. Faster on a processor with\n"
        "many cores, at more memory; no use with a GPU. Off: one, as Demucs does by itself."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* choices = new QHBoxLayout;
    add_labelled(choices, QStringLiteral("Stems"), stems_cb_);
    add_labelled(choices, QStringLiteral("Format"), format_cb_);
    add_labelled(choices, QStringLiteral("MP3 bitrate"), mp3_bitrate_cb_);
    add_labelled(choices, QStringLiteral("Device"), device_cb_);
    choices->addStretch();
    layout->addLayout(choices);
    auto* quality = new QHBoxLayout;
    auto* quality_lbl = new QLabel(QStringLiteral("Quality"));
    quality_lbl->setToolTip(QStringLiteral("Quality against time: what each costs and gives is in its own tip."));
    quality->addWidget(quality_lbl);
    quality->addSpacing(8);
    add_labelled(quality, QStringLiteral("Shifts"), shifts_spin_);
    add_labelled(quality, QStringLiteral("Overlap"), overlap_spin_);
    add_labelled(quality, QStringLiteral("Segment"), segment_spin_);
    add_labelled(quality, QStringLiteral("Jobs"), jobs_spin_);
    quality->addStretch();
    layout->addLayout(quality);

    // Shown before anything is connected. Adding the first entry to a combo box already moves its
    // index from -1 to 0; connected that early, the signal would run store_options() while later
    // controls are still null.
    show_options();
    // These signals also come when the code sets an index, not only when the user does, which is
    // why store_options() has to look at showing_.
    for (QComboBox* box : {stems_cb_, format_cb_, mp3_bitrate_cb_, device_cb_})
        connect(box, &QComboBox::currentIndexChanged, this, &SeparationOptionsRow::store_options);
    for (QSpinBox* spin : {shifts_spin_, segment_spin_, jobs_spin_})
        connect(spin, &QSpinBox::valueChanged, this, &SeparationOptionsRow::store_options);
    connect(overlap_spin_, &QDoubleSpinBox::valueChanged, this, &SeparationOptionsRow::store_options);
    connect(&session_, &StemSession::options_changed, this, &SeparationOptionsRow::show_options);
}

void SeparationOptionsRow::show_options()
{
    const SeparationOptions& options = session_.separation_options();
    // Without this the first control that changes would run store_options(), which reads all the
    // controls, and the ones not yet set would write their old values over the session's new ones.
    showing_ = true;
    // findData() answers -1 for a stem the list lacks, which would leave the box blank; max()
    // turns that into the first entry.
    stems_cb_->setCurrentIndex(std::max(0, stems_cb_->findData(options.two_stems)));
    format_cb_->setCurrentIndex(format_cb_->findData(static_cast<int>(options.format)));
    // A bitrate the list lacks (from an old settings file) shows as the highest.
    mp3_bitrate_cb_->setCurrentIndex(std::max(0, mp3_bitrate_cb_->findData(options.mp3_bitrate_kbps)));
    mp3_bitrate_cb_->setEnabled(options.format == StemFormat::mp3);
    device_cb_->setCurrentIndex(device_cb_->findData(static_cast<int>(options.device)));
    // Only values that differ: setting a spin box's value rewrites its text,
    // which would undo what the user is typing ("0." of "0.5").
    for (const auto& [spin, value] : {std::pair{shifts_spin_, options.shifts}, {segment_spin_, options.segment_s},
                                      {jobs_spin_, options.jobs}}) {
        if (spin->value() != value)
            spin->setValue(value);
    }
    // The session's overlap is passed through the box's own text first, to round it as the box
    // does. With 0.333 stored the box holds 0.33; compared directly the two would differ at every
    // call and the text would be rewritten each time, but 0.333 becomes "0.33" and then 0.33,
    // which is equal.
    if (overlap_spin_->value() != overlap_spin_->valueFromText(overlap_spin_->textFromValue(options.overlap)))
        overlap_spin_->setValue(options.overlap);
    showing_ = false;
}

void SeparationOptionsRow::store_options()
{
    if (showing_)
        return;
    // What this row does not show (the models folder) stays as it is.
    SeparationOptions options = session_.separation_options();
    // The entry's data is read, not its label, so the wording on screen never reaches the options.
    options.two_stems = stems_cb_->currentData().toString();
    options.format = static_cast<StemFormat>(format_cb_->currentData().toInt());
    options.mp3_bitrate_kbps = mp3_bitrate_cb_->currentData().toInt();
    options.device = static_cast<SeparationDevice>(device_cb_->currentData().toInt());
    options.shifts = shifts_spin_->value();
    options.overlap = overlap_spin_->value();
    options.segment_s = segment_spin_->value();
    options.jobs = jobs_spin_->value();
    // Set here as well as in show_options(), so that the bitrate box follows the format at once,
    // whatever the session does with the new options.
    mp3_bitrate_cb_->setEnabled(options.format == StemFormat::mp3);
    // When the session answers with options_changed, show_options() finds the spin boxes already
    // at these values and leaves the text being typed alone.
    session_.set_separation_options(options);
}

}  // namespace stemdesk
