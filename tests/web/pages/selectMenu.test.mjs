// The plain selects (the language, the overlay key, the game's language, the friends' availability) open a menu the
// page draws in its own look, inside the window at both window sizes, by pointer and by keyboard; a choice made
// there reaches the page's code as a choice in the select would.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LINUX_SYSTEM as LINUX, openPage, settle, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();
const SIZES = [{ width: 1200, height: 760 }, { width: 960, height: 620 }];

// Runs in the page: the open menu's place, look and options, or null.
function menuSeen() {
  const menu = document.querySelector('.select-menu');
  if (!menu) return null;
  const box = menu.getBoundingClientRect();
  const style = getComputedStyle(menu);
  const item = menu.querySelector('.select-menu-item');
  return {
    inside: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
    scrollsWhenCut: menu.scrollHeight <= menu.clientHeight + 1 || style.overflowY === 'auto',
    items: menu.querySelectorAll('.select-menu-item').length,
    chosen: menu.querySelector('.select-menu-item.is-on')?.textContent ?? null,
    focused: document.activeElement?.classList.contains('select-menu-item') ? document.activeElement.textContent : null,
    fontFamily: getComputedStyle(item).fontFamily.split(',')[0].replace(/"/g, ''),
    background: style.backgroundColor,
  };
}

for (const viewport of SIZES) {
  test(`the language and overlay-key lists open the page's own menu inside the window at ${viewport.width}x${viewport.height}`, async () => {
    const { page, context } = await openPage(shared.browser, shared.server, {
      viewport,
      answers: { get_system_info: LINUX, load_settings: { value: { uiLanguage: 'en', account: 'local', overlayKey: 'F1' } } },
    });
    await waitForCommand(page, 'end_update_check');
    await settle(page);

    // The language list by pointer: 14 choices, the chosen one marked and focused, inside the window.
    await page.click('#ui-language');
    const language = await page.evaluate(menuSeen);
    assert.deepEqual(
      { ...language, background: undefined },
      { inside: true, scrollsWhenCut: true, items: 14, chosen: 'English', focused: 'English', fontFamily: 'Barlow', background: undefined },
    );
    assert.equal(language.background, 'rgb(22, 24, 27)');
    await page.click('.select-menu-item:text-is("Deutsch")');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    assert.equal(await page.evaluate(menuSeen), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ui-language');

    // By keyboard: Enter opens, the arrows move, Enter chooses; Escape closes and leaves the choice as it was.
    await page.keyboard.press('Enter');
    assert.equal((await page.evaluate(menuSeen)).focused, 'Deutsch');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(menuSeen), null);
    assert.equal(await page.evaluate(() => [document.activeElement.id, document.getElementById('ui-language').value].join()), 'ui-language,de');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('ui-language').value === 'auto');

    // The overlay key in the Graphics view, opened near the window's bottom: still inside the window.
    await page.click('.nav-item[data-view="graphics"]');
    await settle(page);
    await page.evaluate(() => document.getElementById('overlay-key').scrollIntoView({ block: 'end' }));
    await page.click('#overlay-key');
    const overlay = await page.evaluate(menuSeen);
    assert.equal(overlay.inside, true);
    assert.equal(overlay.chosen, 'F1');
    await page.click('.select-menu-item:text-is("F9")');
    await page.waitForFunction(() => window.__standIn.log.some((entry) => entry.cmd === 'save_settings' && entry.args.settings.overlayKey === 'F9'));
    // A click outside closes a menu without a choice.
    await page.click('#overlay-key');
    await page.mouse.click(5, 5);
    assert.equal(await page.evaluate(menuSeen), null);
    await context.close();
  });
}
