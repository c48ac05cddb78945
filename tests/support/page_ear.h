#pragma once

#include <QString>

namespace zendrel::test {

// Scripts that listen to what a call page plays, where it mixes it for the
// output: run in the page with its runJavaScript.

// Starts listening to the page's Mix (a script expression naming it);
// answers "listening", or "no mix" while the page has none.
inline QString listenScript(const QString& mix) {
    return QStringLiteral(R"((() => {
        const mix = %1;
        if (!mix) return 'no mix';
        // The mix makes a new graph each time it wakes: an analyser on each.
        let ear = null;
        const attach = (context, bus) => {
            ear = context.createAnalyser();
            ear.fftSize = 16384;
            bus.connect(ear);
        };
        mix.taps.push(attach);
        if (mix.context) attach(mix.context, mix.bus);
        // The amplitude of one frequency in the newest third of a second
        // (Goertzel over a Hann window); nothing while the mix has no graph
        // that plays.
        window.zendrelHeard = (hz) => {
            if (!ear || ear.context !== mix.context || ear.context.state !== 'running' ||
                mix.element.paused)
                return 0;
            const d = new Float32Array(ear.fftSize);
            ear.getFloatTimeDomainData(d);
            const k = 2 * Math.cos(2 * Math.PI * hz / ear.context.sampleRate);
            let s1 = 0, s2 = 0;
            for (let i = 0; i < d.length; i++) {
                const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (d.length - 1));
                const s = d[i] * w + k * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            return 4 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - k * s1 * s2)) / d.length;
        };
        return 'listening';
    })())")
        .arg(mix);
}

// How loud the page plays that frequency now, as text (after listenScript).
inline QString heardScript(double hz) {
    return QStringLiteral("String(window.zendrelHeard(%1))").arg(hz);
}

// Loud: a tone played at the mix; quiet: nothing of it there.
inline constexpr double kLoud = 0.05;
inline constexpr double kQuiet = 0.005;

}  // namespace zendrel::test
