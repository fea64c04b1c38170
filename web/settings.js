// The settings from the page's address, as the program reads them from its environment and its
// command line: index.html?ULTRASND=220,1,1,11,7&args=-s4%20-m22050
//
// Only the names below are taken (in any case); anything else in the query is left alone, so
// that a site may add parameters of its own. The values are passed on as they are: the program
// itself says which one does not read.

export const SettingNames = Object.freeze([
    'ULTRASND', 'BLASTER', 'QXPLAYER', 'TYMPA',
    'QUORVANE_SEED', 'QUORVANE_CLOCK', 'QUORVANE_KEYS',
]);

// The program's parameters 1 and 2 are not read; the sound options begin with the third.
const UnreadParameters = ['x', 'x'];

// search: a query string ("?a=b&c=d" or "a=b&c=d"). Returns
//   env:       { NAME: value } for each setting given (a name given twice: the last one),
//   args:      the sound options of `args`, split at white space,
//   arguments: the program's command line (after its name) that carries them.
export function readSettings(search) {
    const env = {};
    let args = [];
    for (const [key, value] of new URLSearchParams(search)) {
        const name = key.toUpperCase();
        if (SettingNames.includes(name)) env[name] = value;
        else if (key.toLowerCase() === 'args') args = value.split(/\s+/).filter((a) => a !== '');
    }
    return { env, args, arguments: [...UnreadParameters, ...args] };
}
