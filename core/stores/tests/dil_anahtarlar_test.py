#!/usr/bin/env python3
"""What scripts/dil-anahtarlar finds in C++ sources, and the faults its
--check refuses, each on a private copy of the tree with one thing broken."""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
SCRIPT = os.path.join(ROOT, 'scripts', 'dil-anahtarlar')
TABLES = os.path.join('core', 'base', 'dil')
LANGUAGES = 'en de fr es it pt ru ar fa az kk uz ky tk'.split()
SOURCE_DIRS = ['app', 'core', 'hizmet', 'proto', 'qor-cizici', 'sunucu']


def run(root, *args):
    p = subprocess.run([sys.executable, SCRIPT, '--root', root, *args], capture_output=True, text=True,
                       encoding='utf-8', timeout=120)
    return p.returncode, p.stdout + p.stderr


def copy_tree(dest):
    """The sources and tables the script reads, without builds or tests."""
    def ignore(folder, names):
        return [n for n in names if n in ('tests', '.git') or n.startswith('build')
                or n.endswith(('.png', '.der', '.o', '.a'))]
    for d in SOURCE_DIRS:
        shutil.copytree(os.path.join(ROOT, d), os.path.join(dest, d), ignore=ignore)


def read(root, code):
    with open(os.path.join(root, TABLES, code + '.json'), encoding='utf-8') as f:
        return f.read()


def load(root, code):
    with open(os.path.join(root, TABLES, code + '.json'), encoding='utf-8') as f:
        return json.load(f)


def save(root, code, table, text=None):
    with open(os.path.join(root, TABLES, code + '.json'), 'w', encoding='utf-8') as f:
        f.write(text if text is not None else json.dumps(table, ensure_ascii=False, indent=2, sort_keys=True) + '\n')


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class Extraction(unittest.TestCase):
    """Which literals become keys: a small tree of its own."""

    def test_finds_literal_arguments_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, os.path.join(TABLES, 'ek-metinler.txt'), '# list\nBaşka katmandan: {}\n')
            write(root, 'core/x/a.cpp', r'''
#include "core/base/dil.hpp"
// dil::t("Yorumdaki metin") is no call
/* dil::t("Blok yorumu") neither */
void f(int n) {
    auto a = dil::t("Düz metin");
    auto b = dil::bicimle(dil::t("{} dosya"), {std::to_string(n)});
    auto c = dil::bicimle("Çevrilmeyen şablon {}", {x});
    auto d = dil::t("Birinci parça "   // joined with the next
                    "ikinci parça");
    auto e = dil::t_tel(R"(Ham "metin")");
    auto f = dil::t("Kaçış \"tırnak\" ve \u00e7");
    auto g = dil::t(degisken);
    auto h = ::dil::t("Kök ad alanıyla");
    auto i = 1'000'000;
    auto j = dil::t("Sayıdan sonra");
    char k = '"';
    auto l = dil::t("Tırnak karakterinden sonra");
    auto m = dil::t("a") + dil::t(kosul ? "b" : "c");
}
''')
            write(root, 'core/x/tests/a_test.cpp', 'auto t = dil::t("Testteki metin");\n')
            code, out = run(root)
            self.assertEqual(code, 0, out)
            self.assertEqual(out.splitlines(), sorted([
                'Başka katmandan: {}', 'Birinci parça ikinci parça', 'Düz metin', 'Ham "metin"',
                'Kaçış "tırnak" ve ç', 'Kök ad alanıyla', 'Sayıdan sonra', 'Tırnak karakterinden sonra',
                'a', 'Çevrilmeyen şablon {}', '{} dosya']))
            code, out = run(root, '--sites')
            self.assertIn('core/x/a.cpp:9 (dil::t)', out)  # the joined literal, at its first line
            self.assertIn('core/x/a.cpp:11 (dil::t_tel)', out)
            self.assertIn('core/x/a.cpp:13: dil::t(degisken', out)
            self.assertIn('core/x/a.cpp:19: dil::t(kosul', out)


class Check(unittest.TestCase):
    """--check on a copy of the real tree: it passes as it is, and each
    fault below makes it fail with a text that names the fault."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp()
        copy_tree(cls.base)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base)

    def setUp(self):
        self.root = tempfile.mkdtemp()
        shutil.rmtree(self.root)
        shutil.copytree(self.base, self.root)

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_tree_as_it_is_passes(self):
        code, out = run(self.root, '--check')
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r'ok: \d+ keys')

    def test_faults_are_refused_and_named(self):
        def new_text(root):
            write(root, 'core/base/yeni.cpp', 'auto x = dil::t("Deneme metni xyz");\n')

        def drop_from_de(root):
            t = load(root, 'de')
            del t['Parola hatalı']
            save(root, 'de', t)

        def placeholder(root):
            t = load(root, 'fr')
            t['Dosya alındı: {}'] = 'Fichiers reçus'
            save(root, 'fr', t)

        def numbered(root):
            t = load(root, 'it')
            t['Dosya alındı: {}'] = 'File ricevuti: {0}'
            save(root, 'it', t)

        def twice(root):
            text = read(root, 'es')
            save(root, 'es', None, text.replace('{\n', '{\n  "Tamam": "Vale",\n', 1))

        def unsorted(root):
            t = load(root, 'pt')
            items = sorted(t.items())
            items[0], items[1] = items[1], items[0]
            save(root, 'pt', None, json.dumps(dict(items), ensure_ascii=False, indent=2) + '\n')

        def four_spaces(root):
            t = load(root, 'ru')
            save(root, 'ru', None, json.dumps(t, ensure_ascii=False, indent=4, sort_keys=True) + '\n')

        def not_text(root):
            text = read(root, 'az')
            t = json.loads(text)
            save(root, 'az', None, text.replace(json.dumps(t['Tamam'], ensure_ascii=False), '7', 1))

        def display_order(root):
            t = load(root, 'ar')
            t['UDP {} portu açılamadı'] = t['UDP {} portu açılamadı'].replace('UDP', 'PDU')
            save(root, 'ar', t)

        def presentation_forms(root):
            t = load(root, 'fa')
            t['Tamam'] = '\ufee9\ufee8\ufe8e\ufedf'
            save(root, 'fa', t)

        def latin_kazakh(root):
            t = load(root, 'kk')
            t['Parola hatalı'] = 'Parola hatali'
            save(root, 'kk', t)

        def untranslated(root):
            t = load(root, 'en')
            t['Geçersiz yol'] = 'Geçersiz yol'
            save(root, 'en', t)

        def stale_list(root):
            path = os.path.join(root, TABLES, 'ek-metinler.txt')
            with open(path, 'a', encoding='utf-8') as f:
                f.write('Hiçbir yerde olmayan metin\n')

        def brand_reworded(root):
            path = os.path.join(root, 'app', 'branding', 'brand.json')
            with open(path, encoding='utf-8') as f:
                text = f.read()
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text.replace('ağ trafiğinizi izlemez', 'ağ trafiğini hiç izlemez'))

        def no_table(root):
            os.remove(os.path.join(root, TABLES, 'tk.json'))

        def new_counted_text(root):
            write(root, 'core/base/yeni.cpp', 'auto x = dil::sayili("Deneme {n} sayı xyz", n);\n')

        def counted_through_t(root):
            write(root, 'core/base/yeni.cpp', 'auto x = dil::t("{n} öğe");\n')

        def form_lacking(root):
            t = load(root, 'ru')
            del t['{n} öğe']['few']
            save(root, 'ru', t)

        def one_text_for_all(root):
            t = load(root, 'de')
            t['{n} öğe'] = '{n} Elemente'
            save(root, 'de', t)

        def count_dropped(root):
            t = load(root, 'ru')
            t['{n} öğe']['one'] = 'один элемент'
            save(root, 'ru', t)

        def extra_form(root):
            t = load(root, 'en')
            t['{n} öğe']['few'] = '{n} items'
            save(root, 'en', t)

        def forms_not_counted(root):
            t = load(root, 'fr')
            t['Tamam'] = {'one': 'OK', 'other': 'OK'}
            save(root, 'fr', t)

        def uneven_unused(root):
            t = load(root, 'uz')
            t['Artık kullanılmayan'] = 'Endi ishlatilmaydi'
            save(root, 'uz', t)

        cases = [
            ('new text', new_text,
             ['"Deneme metni xyz"', 'core/base/yeni.cpp:1 (dil::t)',
              'all fourteen tables: en de fr es it pt ru ar fa az kk uz ky tk']),
            ('key missing from one table', drop_from_de, ['"Parola hatalı"', 'missing from the tables: de']),
            ('placeholder dropped', placeholder, ['fr.json', 'holds 0 "{}" where the text has 1']),
            ('numbered placeholder', numbered, ['it.json', 'numbered form {0}']),
            ('key given twice', twice, ['es.json: key given twice: "Tamam"']),
            ('keys out of order', unsorted, ['pt.json: keys are not sorted']),
            ('four-space layout', four_spaces, ['ru.json: layout differs']),
            ('value not a text', not_text, ['az.json: value of "Tamam" is not a text']),
            ('right-to-left text in display order', display_order, ['ar.json', '"PDU", the reverse of "UDP"']),
            ('presentation forms', presentation_forms, ['fa.json', 'presentation forms']),
            ('Kazakh in Latin letters', latin_kazakh, ['kk.json', 'has no Cyrillic letters']),
            ('Turkish left in English', untranslated, ['en.json', 'is the Turkish text itself']),
            ('listed text gone from the tree', stale_list,
             ['ek-metinler.txt', 'not found in the tree', 'Hiçbir yerde olmayan metin']),
            ('brand text reworded, its list line not', brand_reworded,
             ['ek-metinler.txt', 'not found in the tree', 'Zeltrix ağ trafiğinizi izlemez']),
            ('table missing', no_table, ['tk.json: no table']),
            ('new counted text', new_counted_text,
             ['"Deneme {n} sayı xyz"', 'core/base/yeni.cpp:1 (dil::sayili)', 'all fourteen tables']),
            ('counted text through dil::t', counted_through_t, ['text with "{n}" not passed to dil::sayili']),
            ('plural form missing', form_lacking, ['ru.json', '"{n} öğe" lacks the plural form(s) few']),
            ('one text for every count', one_text_for_all,
             ['de.json', '"{n} öğe" is one text where the forms one other are needed']),
            ('count left out of a form for several counts', count_dropped,
             ['ru.json', 'form "one", holds "{n}" 0 times']),
            ('form the language does not use', extra_form, ['en.json', 'form(s) few that en does not use']),
            ('forms for a text not counted', forms_not_counted, ['fr.json', '"Tamam" holds plural forms']),
            ('unused key in one table', uneven_unused,
             ['unused key(s) held by only some tables', '"Artık kullanılmayan": missing from en de']),
        ]
        def attempt(case):
            name, damage, expected = case
            root = tempfile.mkdtemp()
            shutil.rmtree(root)
            shutil.copytree(self.base, root)
            try:
                damage(root)
                return run(root, '--check')
            finally:
                shutil.rmtree(root)

        # Each case reads the whole tree; they run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(attempt, cases))
        for (name, _, expected), (code, out) in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(code, 1, out)
                self.assertIn('FAILED', out)
                for e in expected:
                    self.assertIn(e, out)

    def test_unused_key_warns_and_prune_removes_it_everywhere(self):
        word = {'ru': 'Больше нет', 'kk': 'Енді жоқ', 'ky': 'Эми жок', 'ar': 'لم يعد', 'fa': 'دیگر نه'}
        for code in LANGUAGES:
            t = load(self.root, code)
            t['Artık kullanılmayan'] = word.get(code, 'Unused')
            save(self.root, code, t)
        code, out = run(self.root, '--check')
        self.assertEqual(code, 0, out)
        self.assertIn('warning: 1 key(s) in the tables are no longer used', out)
        self.assertIn('"Artık kullanılmayan"', out)

        # Pruning also puts a table back into its layout.
        t = load(self.root, 'de')
        save(self.root, 'de', None, json.dumps(t, ensure_ascii=False, indent=4) + '\n')
        code, out = run(self.root, '--prune')
        self.assertEqual(code, 0, out)
        self.assertNotIn('warning', out)
        for code in LANGUAGES:
            self.assertNotIn('Artık kullanılmayan', load(self.root, code), code)
        code, out = run(self.root, '--check')
        self.assertEqual(code, 0, out)


if __name__ == '__main__':
    unittest.main()
