/*
 * Holds the release notes built into the program and looks them up by version. releaseNotes()
 * gives the whole table and notesOf() searches that same table for one version, so a new entry
 * needs adding in one place only. There is no state beyond the table, which is built on first use
 * and not changed afterwards, and nothing is read from a file or the network.
 */
#include "ui/settings/release_notes.h"

namespace zendrel {

// Entries run from newest to oldest, 0.2.68 down to 0.2.51 without a gap. A new release goes at
// the top: a caller that walks the table gets it in this order, while notesOf works with any. Keep
// each version once, because a lookup stops at the first match and would hide a second entry's
// notes.
const QList<ReleaseNotes>& releaseNotes() {
    // Each entry is a version followed by its list of notes. Commas between QStringLiteral calls
    // separate notes; neighbouring literals inside one call are joined by the compiler into a
    // single note. 0.2.64 therefore has two notes, while the four literals of 0.2.68 make one. At
    // such a join the space has to be part of a literal, as in "no longer sends " before "what
    // they play", or the two words run together.
    static const QList<ReleaseNotes> table = {
        {QStringLiteral("0.2.68"),
         {QStringLiteral(
             "Speaker mode: when you play on speakers, your microphone no longer sends "
             "what they play. The game, music and the call itself are cancelled out of it, every "
             "channel of surround sound included. Auto turns it on for speakers and leaves "
             "headphones alone; set it in Settings > Voice & Push-to-Talk.")}},
        {QStringLiteral("0.2.67"),
         {QStringLiteral("Calls reconnect by themselves after a short drop of your connection, "
                         "without leaving the channel.")}},
        {QStringLiteral("0.2.66"),
         {QStringLiteral("Fixed a crash when the voice channel you were in was deleted.")}},
        {QStringLiteral("0.2.65"),
         {QStringLiteral("Unread badges on the server rail update as soon as you read a channel "
                         "on another device.")}},
        {QStringLiteral("0.2.64"),
         {QStringLiteral("Push-to-talk works with the side buttons of your mouse."),
          QStringLiteral("The overlay shows who is speaking in the corner of your game.")}},
        {QStringLiteral("0.2.63"),
         {QStringLiteral("Reply to any message: the quote shows above your answer and leads back "
                         "to the original."),
          QStringLiteral("Hover over a reaction to see who reacted."),
          QStringLiteral("Pinned messages open from the conversation's header."),
          QStringLiteral("Search finds messages in every conversation, not only the open one."),
          QStringLiteral("Pasting an image uploads it straight away."),
          QStringLiteral("Typing indicators go away sooner when someone stops."),
          QStringLiteral("Long channel names no longer push the unread badge out of view.")}},
        {QStringLiteral("0.2.62"),
         {QStringLiteral("Direct calls: start a voice call from any direct conversation."),
          QStringLiteral("An incoming call rings for up to 45 seconds.")}},
        {QStringLiteral("0.2.61"),
         {QStringLiteral("Friends: send, accept and decline friend requests."),
          QStringLiteral("See which friends are online and what they are playing."),
          QStringLiteral("People you block can no longer send you direct messages."),
          QStringLiteral("Waiting friend requests show as a count under Home.")}},
        {QStringLiteral("0.2.60"),
         {QStringLiteral("Categories stay collapsed the way you left them."),
          QStringLiteral("Right-click a channel to mute it or mark it as read.")}},
        {QStringLiteral("0.2.59"),
         {QStringLiteral("Play together: find people for a game, or start a session of your own."),
          QStringLiteral("Sessions show who is coming, when they start and how to join."),
          QStringLiteral("Mark yourself open to play so friends know you're free."),
          QStringLiteral("Ask for a game the network doesn't host yet under Game requests."),
          QStringLiteral("Game Servers lists each server with its status and players."),
          QStringLiteral("Wake a sleeping game server from the list when you want to play."),
          QStringLiteral("Linked game accounts are listed in Settings > Account."),
          QStringLiteral("The session list refreshes after you join a session.")}},
        {QStringLiteral("0.2.58"),
         {QStringLiteral("Screen sharing: share a screen or a single window in any call."),
          QStringLiteral("Share your game's sound along with the picture."),
          QStringLiteral("Choose the quality of your stream in Settings > Voice."),
          QStringLiteral("Viewers set the volume of a shared stream for themselves.")}},
        {QStringLiteral("0.2.57"),
         {QStringLiteral("Achievements and login streaks, with a badge showcase on your profile."),
          QStringLiteral("Reward crates and rank vouchers under Rewards.")}},
        {QStringLiteral("0.2.56"),
         {QStringLiteral("A new look: darker panels, clearer headings and unread badges."),
          QStringLiteral("The server rail marks servers with unread messages."),
          QStringLiteral("Direct messages have a home of their own with your recent "
                         "conversations."),
          QStringLiteral("Group conversations: add people to any direct conversation."),
          QStringLiteral("Notes to self: message yourself to keep links and reminders."),
          QStringLiteral("Profiles open beside the name you clicked."),
          QStringLiteral("Name colours and effects for supporters."),
          QStringLiteral("Emoji in names show everywhere again.")}},
        {QStringLiteral("0.2.55"),
         {QStringLiteral("Choose which channels send you notifications."),
          QStringLiteral("Muted channels no longer count towards the badge on the server rail.")}},
        {QStringLiteral("0.2.54"),
         {QStringLiteral("The window opens where you left it, at the same size."),
          QStringLiteral("Close to the tray to keep receiving messages.")}},
        {QStringLiteral("0.2.53"),
         {QStringLiteral("Voice channels: join with one click from the channel list."),
          QStringLiteral("Mute, deafen and leave from the voice bar under the channel list."),
          QStringLiteral("See who is in a voice channel before you join."),
          QStringLiteral("Set the volume of each person in a call."),
          QStringLiteral("Echo cancellation and noise suppression for your microphone."),
          QStringLiteral("Choose your microphone and speakers in Settings > Audio & Video "
                         "Devices."),
          QStringLiteral("Push-to-talk on a key of your choice."),
          QStringLiteral("Moderators can mute people in voice channels."),
          QStringLiteral("A sound plays when someone joins or leaves your channel."),
          QStringLiteral("The microphone no longer stays on after you leave a call.")}},
        {QStringLiteral("0.2.52"),
         {QStringLiteral("Signing in works with e-mail addresses written in capitals.")}},
        {QStringLiteral("0.2.51"),
         {QStringLiteral("The first release of the Zendrel for the desktop."),
          QStringLiteral("Chat in the network's servers and their channels."),
          QStringLiteral("Direct messages with anyone on the network."),
          QStringLiteral("Emoji, reactions and file uploads."),
          QStringLiteral("Desktop notifications, and an unread count on the tray icon.")}},
    };
    // The table is static, so the reference stays valid after the call and callers need no copy of
    // their own.
    return table;
}

// Walks the table from the top and compares the version text exactly. For "0.2.66" it passes
// 0.2.68 and 0.2.67 and returns the one note of the third entry. Versions aren't parsed, so
// "v0.2.66" finds nothing, and neither does "0.2.6".
QStringList notesOf(const QString& version) {
    for (const ReleaseNotes& entry : releaseNotes()) {
        // Returned by value; QStringList shares its data until one side changes it, so no note
        // text is copied here and a caller may edit its list without touching the table.
        if (entry.version == version) return entry.notes;
    }
    // An unknown version isn't treated as an error: the caller gets an empty list. No entry in the
    // table has an empty list of notes, so an empty result means the version wasn't found.
    return {};
}

}  // namespace zendrel
