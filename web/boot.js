// The page's first script, a classic one in the oldest JavaScript: it says in plain words when
// this browser cannot play the show at all, and otherwise loads the page's module (page.js),
// saying so when that does not load.
(function () {
    'use strict';

    function refuse(text) {
        var line = document.getElementById('error');
        line.textContent = text;
        line.hidden = false;
        document.getElementById('start').hidden = true;
    }

    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
        refuse('This browser cannot play the show: it has no WebAssembly, which the show runs on. ' +
               'A current Firefox, Chrome, Edge or Safari has it.');
        return;
    }
    var script = document.createElement('script');
    if (!('noModule' in script)) {
        refuse('This browser cannot play the show: it is too old for the page\'s scripts. ' +
               'A current Firefox, Chrome, Edge or Safari plays it.');
        return;
    }
    script.type = 'module';
    script.src = 'page.js';
    script.onerror = function () { refuse('The page\'s scripts do not load.'); };
    document.head.appendChild(script);
})();
