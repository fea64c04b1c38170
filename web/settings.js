// The settings from the page's address, as the program reads them from its environment and its
// command line: index.html?ULTRASND=220,1,1,11,7&args=-s4%20-m22050
//
// Only the names below are taken (in any case); anything else in the query is left alone, so
// that a site may add parameters of its own. The values are passed on as they are: the program
// itself says which one does not read. Two are the page's own as well: QUORVANE_VOLUME is also
// the page's volume at the start, and `t` the moment of the show to start at.

export const SettingNames = Object.freeze([
    'ULTRASND', 'BLASTER', 'QXPLAYER', 'TYMPA',
    'QUORVANE_SEED', 'QUORVANE_CLOCK', 'QUORVANE_KEYS', 'QUORVANE_VOLUME',
]);

export const DefaultVolume = 100;

// The program's parameters 1 and 2 are not read; the sound options begin with the third.
const UnreadParameters = ['x', 'x'];

// A volume from 0 to 100, as the program reads QUORVANE_VOLUME; null for anything else.
function readVolume(text) {
    return /^\d{1,3}$/.test(text) && Number(text) <= 100 ? Number(text) : null;
}

// search: a query string ("?a=b&c=d" or "a=b&c=d"). Returns
//   env:       { NAME: value } for each setting given (a name given twice: the last one),
//   args:      the sound options of `args`, split at white space,
//   arguments: the program's command line (after its name) that carries them,
//   volume:    the page's volume at the start, 0 to 100 (the default where QUORVANE_VOLUME does
//              not read: the program refuses that value itself, with its own line),
//   start:     the seconds of `t`, 0 without it,
//   error:     the line for a `t` that does not read, else null.
export function readSettings(search) {
    const env = {};
    let args = [];
    let start = 0, error = null;
    for (const [key, value] of new URLSearchParams(search)) {
        const name = key.toUpperCase();
        if (SettingNames.includes(name)) env[name] = value;
        else if (key.toLowerCase() === 'args') args = value.split(/\s+/).filter((a) => a !== '');
        else if (key === 't') {
            const seconds = /^(\d+(\.\d*)?|\.\d+)$/.test(value) ? Number(value) : NaN;
            start = Number.isFinite(seconds) ? seconds : 0;
            error = Number.isFinite(seconds) ? null
                : `t takes a number of seconds from 0, such as 30 or 12.5, not "${value}"`;
        }
    }
    const volume = readVolume(env.QUORVANE_VOLUME ?? String(DefaultVolume)) ?? DefaultVolume;
    return { env, args, arguments: [...UnreadParameters, ...args], volume, start, error };
}
