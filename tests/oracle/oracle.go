// The Go side of the oracle suite: generates inputs from a fixed seed plus a
// table of known hard cases, runs Go's own fmt, strconv, strings,
// encoding/json, time and net/http over them, and writes each case with Go's
// answer to one file that oracle_test (native or under Wine) checks ours
// against.
//
// Record format: one case per line, tab-separated hexadecimal fields: the
// kind, its inputs, and Go's output last.
//
//	go run tests/oracle/oracle.go -out oracle-cases.txt
package main

import (
	"bufio"
	"bytes"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"math"
	"math/rand"
	"net/http"
	"os"
	"strconv"
	"strings"
	"time"
	"unicode"
)

var out *bufio.Writer

func emit(kind string, fields ...string) {
	out.WriteString(hex.EncodeToString([]byte(kind)))
	for _, f := range fields {
		out.WriteByte('\t')
		out.WriteString(hex.EncodeToString([]byte(f)))
	}
	out.WriteByte('\n')
}

// ---- inputs ----

// Runes that stress quoting, escaping, trimming and case: non-ASCII spaces,
// format characters, unassigned code points, noncharacters, separators,
// characters whose case folds to ASCII, emoji and marks.
var hardRunes = []rune{
	0x00, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x1b, 0x1f, 0x7f, 0x80, 0x85, 0x9f,
	0xa0, 0xad, 0xe9, 0xff, 0x130, 0x17f, 0x212a, 0x378, 0x3a3, 0x600, 0x61c, 0x1680,
	0x2000, 0x2005, 0x200a, 0x200b, 0x200d, 0x200e, 0x2028, 0x2029, 0x202a, 0x202e,
	0x202f, 0x205f, 0x2060, 0x2064, 0x3000, 0xd7ff, 0xe000, 0xf8ff, 0xfeff, 0xfff9,
	0xfffd, 0xfffe, 0xffff, 0x1f600, 0x1f469, 0x301, 0x4e2d, 0xe0001, 0xf0000, 0x10ffff,
	'"', '\\', '\'', '<', '>', '&', '%', ' ', 'A', 'K', 'S', 'z', '/',
}

var invalidBytes = []string{
	"\x80", "\xbf", "\xc0\xaf", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xed\xbf\xbf",
	"\xf4\x90\x80\x80", "\xf5", "\xfe", "\xff", "\xf0\x9f\x98",
}

func randRune(r *rand.Rand) rune {
	switch r.Intn(6) {
	case 0, 1:
		return rune(0x20 + r.Intn(0x5f))
	case 2:
		return hardRunes[r.Intn(len(hardRunes))]
	case 3:
		return rune(r.Intn(0x3000))
	case 4:
		return rune(r.Intn(0x20))
	default:
		for {
			c := rune(r.Intn(0x110000))
			if c < 0xd800 || c > 0xdfff {
				return c
			}
		}
	}
}

func randString(r *rand.Rand, maxLen int) string {
	var b strings.Builder
	n := r.Intn(maxLen + 1)
	for i := 0; i < n; i++ {
		if r.Intn(12) == 0 {
			b.WriteString(invalidBytes[r.Intn(len(invalidBytes))])
		} else {
			b.WriteRune(randRune(r))
		}
	}
	return b.String()
}

var hardStrings = []string{
	"", " ", "--updated", "a b", "\u00a0", "\u1680", "\u2000\u200a", "\u202f\u205f\u3000",
	"\u0378", "\ud7ff", "\uffff", "\U0010ffff", "\u0600", "\u061c", "\U000e0001", "\ufeff",
	"\u2028\u2029", "<script>&amp;</script>", "\xff\xfe", "\xed\xa0\x80", "\xc0\xaf",
	"\ufffd", "tab\there", "nl\nbell\a", "quote\"back\\", "'single'", "C:\\Games\\Skyrim",
	"Größe", "日本語", "👩‍💻", "e\u0301", "\x00", "\x7f", "\u0085", "\u00ad",
	"\u200b\u200c\u200d\u200e\u200f", "%d %s %%", "\U0001f600\xf0\x9f\x98",
}

// ---- fmt ----

var stringFormats = []string{"%s", "%v", "%q", "%x", "%d", "%5s", "%-6q", "%08q", "%3x", "args=%q", "%z"}
var intFormats = []string{"%d", "%v", "%x", "%q", "%s", "%5d", "%-5d|", "%05d", "%02d", "%08x", "%-08x|", "%2q"}

func fmtCases(r *rand.Rand) {
	strs := append([]string{}, hardStrings...)
	for i := 0; i < 2500; i++ {
		strs = append(strs, randString(r, 12))
	}
	for i, s := range strs {
		f := stringFormats[i%len(stringFormats)]
		if i < len(hardStrings) {
			for _, f := range stringFormats {
				emit("fmt-s", f, s, fmt.Sprintf(f, s))
			}
			continue
		}
		emit("fmt-s", f, s, fmt.Sprintf(f, s))
		if i%3 == 0 {
			emit("fmt-s", "%q", s, fmt.Sprintf("%q", s))
		}
	}
	// The log header's argument list and other string lists.
	for i := 0; i < 800; i++ {
		list := make([]string, r.Intn(5))
		for j := range list {
			if r.Intn(4) == 0 {
				list[j] = hardStrings[r.Intn(len(hardStrings))]
			} else {
				list[j] = randString(r, 8)
			}
		}
		f := []string{"args=%q", "%v", "%s", "%x", "%d", "%4s", "%-4q"}[i%7]
		emit("fmt-l", append(append([]string{f}, list...), fmt.Sprintf(f, list))...)
	}
	ints := []int64{0, 1, -1, 7, 9, 10, 31, 32, 39, 65, 92, 127, 128, 255, 0xa0, 0xd800, 0xdfff,
		0xfffd, 0xffff, 0x10ffff, 0x110000, -255, 2147483647, -2147483648,
		math.MaxInt64, math.MinInt64, 1e15}
	for i := 0; i < 1200; i++ {
		switch r.Intn(3) {
		case 0:
			ints = append(ints, r.Int63n(2000)-1000)
		case 1:
			ints = append(ints, r.Int63()-r.Int63())
		default:
			ints = append(ints, int64(r.Intn(0x110000)))
		}
	}
	for i, v := range ints {
		f := intFormats[i%len(intFormats)]
		emit("fmt-i", f, strconv.FormatInt(v, 10), fmt.Sprintf(f, v))
		u := uint64(v)
		if i%2 == 0 {
			u = r.Uint64()
		}
		emit("fmt-u", f, strconv.FormatUint(u, 10), fmt.Sprintf(f, u))
	}
	floats := []float64{0, 1, -1, 0.5, 1e6, 1e20, 1e21, 123456789, 1e-4, 1e-5, 3.14159,
		math.MaxFloat64, math.SmallestNonzeroFloat64, math.Inf(1), math.Inf(-1), math.NaN(),
		math.Copysign(0, -1), 100, 1.5e300}
	for i := 0; i < 200; i++ {
		floats = append(floats, math.Float64frombits(r.Uint64()), r.NormFloat64()*math.Pow(10, float64(r.Intn(40)-20)))
	}
	for _, v := range floats {
		emit("fmt-f", "%v", strconv.FormatUint(math.Float64bits(v), 16), fmt.Sprintf("%v", v))
	}
	// Missing and extra arguments.
	for _, f := range []string{"%s %d", "%s", "%d", "", "%s %d %q", "%", "x%5", "%-", "100%%", "%s%"} {
		emit("fmt-si", f, "ab", "42", fmt.Sprintf(f, "ab", int64(42)))
	}
}

// ---- Unicode tables ----

func unicodeCases() {
	var b strings.Builder
	var lower strings.Builder
	start := rune(-1)
	for c := rune(0); c <= unicode.MaxRune+1; c++ {
		p := c <= unicode.MaxRune && strconv.IsPrint(c)
		if p && start < 0 {
			start = c
		} else if !p && start >= 0 {
			fmt.Fprintf(&b, "%x-%x,", start, c-1)
			start = -1
		}
		if c <= unicode.MaxRune {
			if l := unicode.ToLower(c); l != c {
				fmt.Fprintf(&lower, "%x:%x,", c, l)
			}
		}
	}
	emit("isprint", b.String())
	emit("tolower", lower.String())
}

// ---- JSON ----

func marshal(v any, html bool, indent bool) string {
	var buf bytes.Buffer
	enc := json.NewEncoder(&buf)
	enc.SetEscapeHTML(html)
	if indent {
		enc.SetIndent("", "  ")
	}
	if err := enc.Encode(v); err != nil {
		return "ERR"
	}
	return strings.TrimSuffix(buf.String(), "\n")
}

func jsonStringCases(r *rand.Rand) {
	strs := append([]string{}, hardStrings...)
	for i := 0; i < 1500; i++ {
		strs = append(strs, randString(r, 10))
	}
	for _, s := range strs {
		emit("json-str", s, marshal(s, true, false), marshal(s, false, false))
	}
}

// The config.json record as Go's encoding/json reads and writes it.
type installedFile struct {
	SHA256 string `json:"sha256"`
	Size   int64  `json:"size"`
	MTime  int64  `json:"mtime"`
}

type config struct {
	GamePath          string                   `json:"gamePath"`
	ProfileID         int64                    `json:"profileId"`
	Channel           string                   `json:"channel,omitempty"`
	Realm             string                   `json:"realm,omitempty"`
	Installed         map[string]installedFile `json:"installed"`
	LastClientVersion string                   `json:"lastClientVersion"`
	LastManifest      string                   `json:"lastManifest"`
	SelfUpdate        struct {
		Target   string `json:"target,omitempty"`
		Attempts int    `json:"attempts,omitempty"`
		At       int64  `json:"at,omitempty"`
	} `json:"selfUpdate"`
	Account struct {
		Email       string `json:"email,omitempty"`
		AccountID   int64  `json:"accountId,omitempty"`
		DisplayName string `json:"displayName,omitempty"`
	} `json:"account"`
	Window struct {
		Width, Height, X, Y int  `json:"-"`
		Maximised           bool `json:"maximised,omitempty"`
	} `json:"window"`
	Settings struct {
		ManifestURL       string `json:"manifestUrl,omitempty"`
		IgnoreVersion     bool   `json:"ignoreVersion,omitempty"`
		RememberEmail     bool   `json:"rememberEmail,omitempty"`
		SeenPlayerIDIntro bool   `json:"seenPlayerIdIntro,omitempty"`
		SeenFirstRunNote  bool   `json:"seenFirstRunNote,omitempty"`
	} `json:"settings"`
}

// Random JSON text: mostly well-formed documents of the config's shape with
// hard strings, odd numbers, case-changed and unknown keys, some mutated.
type jsonGen struct{ r *rand.Rand }

func (g jsonGen) str() string {
	s := randString(g.r, 8)
	switch g.r.Intn(8) {
	case 0:
		return `"` + `\ud800` + `x"`
	case 1:
		return `"\ud83d\ude00 \u00e9 \u2028 \/ \b\f\n\r\t"`
	case 2:
		return `"\udc00\ud800\u0041"`
	}
	var b strings.Builder
	b.WriteByte('"')
	for _, c := range []byte(s) {
		switch {
		case c == '"' || c == '\\':
			b.WriteByte('\\')
			b.WriteByte(c)
		case c < 0x20:
			fmt.Fprintf(&b, `\u%04x`, c)
		default:
			b.WriteByte(c)
		}
	}
	b.WriteByte('"')
	return b.String()
}

func (g jsonGen) num() string {
	return []string{"0", "-0", "1", "-1", "42", "9223372036854775807", "-9223372036854775808",
		"9223372036854775808", "18446744073709551615", "18446744073709551616", "1.5", "-2.25",
		"1e3", "1E-7", "0.1", "1e21", "123456789012345678901234567890",
		"2147483648", "3000000000", "0.000001", "1e-320", "5e-324", "1.7976931348623157e308",
		strconv.FormatInt(g.r.Int63()-g.r.Int63(), 10), strconv.FormatFloat(g.r.NormFloat64()*1e6, 'g', -1, 64),
	}[g.r.Intn(25)]
}

func (g jsonGen) key(name string) string {
	switch g.r.Intn(10) {
	case 0:
		return strings.ToUpper(name)
	case 1:
		// The case-insensitive match also takes the Kelvin sign for k and
		// the long s for s.
		return strings.NewReplacer("k", "\u212a", "s", "\u017f").Replace(name)
	case 2:
		return name + "x"
	case 3:
		b := []byte(name)
		i := g.r.Intn(len(b))
		b[i] ^= 0x20
		return string(b)
	}
	return name
}

func (g jsonGen) value(depth int) string {
	switch g.r.Intn(7) {
	case 0:
		return g.str()
	case 1:
		return g.num()
	case 2:
		return []string{"true", "false", "null"}[g.r.Intn(3)]
	case 3:
		if depth > 2 {
			return "[]"
		}
		var parts []string
		for i := g.r.Intn(3); i > 0; i-- {
			parts = append(parts, g.value(depth+1))
		}
		return "[" + strings.Join(parts, ",") + "]"
	case 4:
		if depth > 2 {
			return "{}"
		}
		var parts []string
		for i := g.r.Intn(3); i > 0; i-- {
			parts = append(parts, g.str()+":"+g.value(depth+1))
		}
		return "{" + strings.Join(parts, ",") + "}"
	}
	return g.str()
}

func (g jsonGen) typed(kind string) string {
	if g.r.Intn(40) == 0 {
		return g.value(1)
	}
	switch kind {
	case "s":
		return g.str()
	case "i":
		if g.r.Intn(5) == 0 {
			return g.num()
		}
		return []string{"0", "-0", "7", "-1", "9223372036854775807", "-9223372036854775808", "3000000000",
			strconv.FormatInt(g.r.Int63()-g.r.Int63(), 10)}[g.r.Intn(8)]
	case "b":
		return []string{"true", "false", "null"}[g.r.Intn(3)]
	}
	return g.value(1)
}

func (g jsonGen) object(fields [][2]string, sub func(string) string) string {
	var parts []string
	for _, f := range fields {
		if g.r.Intn(3) == 0 {
			continue
		}
		parts = append(parts, `"`+g.key(f[0])+`"`+g.ws()+":"+g.ws()+sub(f[1]))
	}
	if g.r.Intn(4) == 0 {
		parts = append(parts, g.str()+":"+g.value(1))
	}
	g.r.Shuffle(len(parts), func(i, j int) { parts[i], parts[j] = parts[j], parts[i] })
	return "{" + g.ws() + strings.Join(parts, ","+g.ws()) + g.ws() + "}"
}

func (g jsonGen) ws() string {
	return []string{"", "", "", " ", "\n  ", "\t", "\r\n"}[g.r.Intn(7)]
}

func (g jsonGen) config() string {
	installed := func() string {
		var parts []string
		for i := g.r.Intn(4); i > 0; i-- {
			parts = append(parts, g.str()+":"+g.object([][2]string{{"sha256", "s"}, {"size", "i"}, {"mtime", "i"}}, g.typed))
		}
		return "{" + strings.Join(parts, ",") + "}"
	}
	sub := func(kind string) string {
		switch kind {
		case "installed":
			if g.r.Intn(6) == 0 {
				return g.typed("x")
			}
			return installed()
		case "selfUpdate":
			return g.object([][2]string{{"target", "s"}, {"attempts", "i"}, {"at", "i"}}, g.typed)
		case "account":
			return g.object([][2]string{{"email", "s"}, {"accountId", "i"}, {"displayName", "s"}}, g.typed)
		case "window":
			return g.object([][2]string{{"maximised", "b"}, {"width", "i"}}, g.typed)
		case "settings":
			return g.object([][2]string{{"manifestUrl", "s"}, {"ignoreVersion", "b"}, {"rememberEmail", "b"},
				{"seenPlayerIdIntro", "b"}, {"seenFirstRunNote", "b"}}, g.typed)
		}
		return g.typed(kind)
	}
	doc := g.object([][2]string{{"gamePath", "s"}, {"profileId", "i"}, {"channel", "s"}, {"realm", "s"},
		{"installed", "installed"}, {"lastClientVersion", "s"}, {"lastManifest", "s"},
		{"selfUpdate", "selfUpdate"}, {"account", "account"}, {"window", "window"}, {"settings", "settings"}}, sub)
	return g.ws() + g.mutate(doc) + g.ws()
}

// Now and then breaks a document: a byte dropped, doubled or replaced.
func (g jsonGen) mutate(doc string) string {
	if g.r.Intn(8) != 0 || len(doc) == 0 {
		return doc
	}
	i := g.r.Intn(len(doc))
	switch g.r.Intn(3) {
	case 0:
		return doc[:i] + doc[i+1:]
	case 1:
		return doc[:i] + doc[i:i+1] + doc[i:]
	}
	const noise = "{}[],:\"\\ 0x\xff"
	j := g.r.Intn(len(noise))
	return doc[:i] + noise[j:j+1] + doc[i+1:]
}

// One known difference is left out: a number beyond the float64 range
// (1e400) in a member that nothing reads. Go skips it; our parser refuses the
// whole document, as both do where the member is read.
var hardDocs = []string{
	``, ` `, `null`, `{}`, `[]`, `"x"`, `{"gamePath":"a"} x`, "\ufeff{}", `{"GAMEPATH":"a"}`,
	`{"gamepath":"a","gamePath":"b"}`, `{"profileId":1.0}`, `{"profileId":1e2}`, `{"profileId":-0}`,
	`{"profileId":9223372036854775808}`, `{"selfUpdate":{"attempts":3000000000}}`,
	`{"installed":null}`, `{"installed":{"a":null}}`, `{"window":{"width":"x"}}`,
	`{"settings":{"ignoreVersion":1}}`, `{"gamePath":"\ud800"}`, "{\"gamePath\":\"\xff\"}",
	`{"gamePath":"a\u0000b"}`, `{"profileId":1e400}`, `{"selfUpdate":{"at":-1e400}}`, `{"gamePath":"<&>"}`, `{"ꜱettings":{}}`,
	`{"ſettings":{"rememberEmail":true}}`, `{"\u212aey":1}`, `{"lastManifest":"\u2028"}`,
	`{"profileId":01}`, `{"gamePath":'a'}`, `{"gamePath":"a",}`, `{"a":1 "b":2}`, "{\"gamePath\":\"\t\"}",
	`{"account":{"accountId":-9223372036854775808}}`, `{"installed":{"b":{},"a":{"size":2}}}`,
}

func configCases(r *rand.Rand) {
	g := jsonGen{r}
	docs := append([]string{}, hardDocs...)
	for i := 0; i < 1500; i++ {
		docs = append(docs, g.config())
	}
	for _, doc := range docs {
		var c config
		want := "ERR"
		if err := json.Unmarshal([]byte(doc), &c); err == nil {
			if c.Installed == nil {
				c.Installed = map[string]installedFile{}
			}
			want = marshal(&c, true, true)
		}
		emit("config", doc, want)
	}
}

// The client settings file: the launcher's keys, then the manifest's extra
// settings merged in (reserved keys skipped, server-public-keys only as an
// object), written indented with sorted keys and HTML-safe escapes. Numbers
// keep their JSON type: an integer that fits 64 bits stays an exact integer
// (Go's float64 would round 2^53+1), any other number is a float64.
func settingsCases(r *rand.Rand) {
	g := jsonGen{r}
	reserved := map[string]bool{"master": true, "gameData": true, "server-ip": true,
		"server-port": true, "server-master-key": true, "server-info-ignore": true}
	keys := []string{"master", "gameData", "server-ip", "server-port", "server-master-key",
		"server-info-ignore", "server-public-keys", "isOfflineMode", "npc", "<k>", "a&b", "Zed", "ключ"}
	for i := 0; i < 1200; i++ {
		var parts []string
		for j := r.Intn(5); j > 0; j-- {
			k := `"` + keys[r.Intn(len(keys))] + `"`
			if r.Intn(3) == 0 {
				k = g.str()
			}
			parts = append(parts, k+":"+g.value(0))
		}
		extra := "{" + strings.Join(parts, ",") + "}"
		host := []string{"play.example.test", " 10.0.0.1 ", "<host>&", "\u2028h"}[r.Intn(4)]
		port := int64(1 + r.Intn(65535))
		online := r.Intn(2) == 0
		profile := int64(1 + r.Intn(2147483647))

		dec := json.NewDecoder(strings.NewReader(extra))
		dec.UseNumber()
		var x map[string]any
		want := "ERR"
		if err := dec.Decode(&x); err == nil {
			s := map[string]any{"server-ip": strings.TrimSpace(host), "server-port": port,
				"server-info-ignore": true, "server-public-keys": map[string]any{}}
			if online {
				s["master"] = "https://accounts.example.test/api"
				s["server-master-key"] = "hollowmarch"
			} else {
				s["gameData"] = map[string]any{"profileId": profile}
				s["master"] = ""
				s["server-master-key"] = nil
			}
			ok := true
			for k, v := range x {
				if reserved[k] {
					continue
				}
				if _, isObj := v.(map[string]any); k == "server-public-keys" && !isObj {
					continue
				}
				if s[k], ok = exactNumbers(v); !ok {
					break
				}
			}
			if ok {
				want = marshal(s, true, true)
			}
		}
		mode := "offline"
		if online {
			mode = "online"
		}
		emit("settings", mode, host, strconv.FormatInt(port, 10), strconv.FormatInt(profile, 10), extra, want)
	}
}

func exactNumbers(v any) (any, bool) {
	switch t := v.(type) {
	case json.Number:
		s := string(t)
		if !strings.ContainsAny(s, ".eE") {
			if i, err := strconv.ParseInt(s, 10, 64); err == nil {
				return i, true
			}
			if u, err := strconv.ParseUint(s, 10, 64); err == nil {
				return u, true
			}
		}
		f, err := strconv.ParseFloat(s, 64)
		return f, err == nil
	case map[string]any:
		for k, e := range t {
			var ok bool
			if t[k], ok = exactNumbers(e); !ok {
				return nil, false
			}
		}
	case []any:
		for i, e := range t {
			var ok bool
			if t[i], ok = exactNumbers(e); !ok {
				return nil, false
			}
		}
	}
	return v, true
}

// ---- times ----

// parseTime: RFC 3339, then RFC 3339 with fractional seconds; neither, or a
// time our clock cannot hold (beyond 1677..2262, or the Unix epoch itself,
// which is our zero time) gives "zero".
func parseTimeRef(s string) string {
	if s == "" {
		return "zero"
	}
	t, err := time.Parse(time.RFC3339, s)
	if err != nil {
		if t, err = time.Parse(time.RFC3339Nano, s); err != nil {
			return "zero"
		}
	}
	if sec := t.Unix(); sec <= -9223372036 || sec >= 9223372036 || t.UnixNano() == 0 {
		return "zero"
	}
	return strconv.FormatInt(t.UnixNano(), 10)
}

var retryNow = time.Date(2000, 1, 1, 0, 0, 0, 0, time.UTC)

// parseRetryAfter: seconds, or an HTTP date as net/http reads it, as the time
// from now until then. Go's time.Duration(n)*time.Second would wrap for huge
// n; ours saturates, as t.Sub does.
// The launcher holds a wait at 24 hours (a server's "wait a century" would
// otherwise overflow a deadline); below that, net/http's reading.
const maxRetryAfter = 24 * time.Hour

func parseRetryAfterRef(v string) string {
	hold := func(d time.Duration) string {
		if d > maxRetryAfter {
			d = maxRetryAfter
		}
		return strconv.FormatInt(int64(d), 10)
	}
	v = strings.TrimSpace(v)
	if v == "" {
		return "0"
	}
	if n, err := strconv.Atoi(v); err == nil {
		if n <= 0 {
			return "0"
		}
		if n > math.MaxInt64/int(time.Second) {
			return hold(math.MaxInt64)
		}
		return hold(time.Duration(n) * time.Second)
	}
	t, err := http.ParseTime(v)
	if err != nil {
		return "0"
	}
	if d := t.Sub(retryNow); d > 0 {
		return hold(d)
	}
	return "0"
}

// Mutates a string: a byte replaced by one of the characters a date is made
// of, removed or doubled.
func mutateDate(r *rand.Rand, s string) string {
	for n := r.Intn(3); n > 0 && len(s) > 0; n-- {
		i := r.Intn(len(s))
		switch r.Intn(4) {
		case 0:
			s = s[:i] + s[i+1:]
		case 1:
			s = s[:i] + s[i:i+1] + s[i:]
		default:
			const chars = "0123456789 +-:.,TZzt GMTUCPSa"
			s = s[:i] + string(chars[r.Intn(len(chars))]) + s[i+1:]
		}
	}
	return s
}

func randTime(r *rand.Rand) time.Time {
	sec := r.Int63n(int64(200*365*24*3600)) - int64(30*365*24*3600)
	return time.Unix(sec, 0).UTC()
}

var hardTimes = []string{
	"", "2024-02-29T12:00:00Z", "2023-02-29T12:00:00Z", "2024-01-01t00:00:00z",
	"2024-01-01T24:00:00Z", "2024-01-01T23:59:60Z", "2024-01-01T1:02:03Z", "2024-1-01T01:02:03Z",
	"2024-01-01T01:02:03.Z", "2024-01-01T01:02:03,5Z", "2024-01-01T01:02:03.1234567891234Z",
	"2024-01-01T01:02:03+24:00", "2024-01-01T01:02:03+99:99", "2024-01-01T01:02:03+-1:00",
	"2024-01-01T01:02:03+01", "2024-01-01T01:02:03 Z", " 2024-01-01T01:02:03Z",
	"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1970-01-01T00:00:00Z",
	"1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z", "2262-04-11T23:47:17Z",
	"2024-06-30T12:00:00.000000001+02:00", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z",
}

var hardDates = []string{
	"", "0", "-5", "+30", "120", " 120 ", "1.5", "0x10", "9223372036854775807",
	"9223372036854775808", "99999999999999", "Sun, 06 Nov 1994 08:49:37 GMT",
	"Sat, 01 Jan 2000 00:00:01 GMT", "sat, 01 jan 2000 00:00:01 GMT", "Sat, 01 Jan 2000 00:00:01 gmt",
	"Mon, 01 Jan 2001 0:00:01 GMT", "Mon, 01 Jan 2001 00:00:01.5 GMT", "Mon, 01  Jan 2001 00:00:01 GMT",
	"Monday, 01-Jan-01 00:00:01 GMT", "Monday, 01-Jan-01 00:00:01 PST", "Monday, 01-Jan-01 00:00:01 GMT+3",
	"Monday, 01-Jan-01 00:00:01 UTC", "Monday, 01-Jan-01 00:00:01 CEST", "Monday, 01-Jan-01 00:00:01 ChST",
	"Monday, 01-Jan-01 00:00:01 +05", "Monday, 01-Jan-+1 00:00:01 GMT", "Monday, 01-Jan-69 00:00:01 GMT",
	"Mon Jan  1 00:00:01 2001", "Mon Jan 1 00:00:01 2001", "Mon Jan 01 00:00:01 2001", "Mon Jan   1 00:00:01 2001",
	"Fri, 31 Dec 9999 23:59:59 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", "Sun, 29 Feb 2004 10:00:00 GMT",
	"Sun, 29 Feb 2005 10:00:00 GMT", "Sun, 06 Nov 2294 08:49:37 GMT",
}

func timeCases(r *rand.Rand) {
	inputs := append([]string{}, hardTimes...)
	for i := 0; i < 2000; i++ {
		t := randTime(r).Add(time.Duration(r.Intn(1e9)))
		layout := time.RFC3339
		if r.Intn(2) == 0 {
			layout = time.RFC3339Nano
		}
		if r.Intn(3) == 0 {
			t = t.In(time.FixedZone("", (r.Intn(48)-24)*1800))
		}
		inputs = append(inputs, mutateDate(r, t.Format(layout)))
	}
	for _, s := range inputs {
		emit("rfc3339", s, parseTimeRef(s))
	}
	for _, n := range []int64{1, 999, 1e9, 1700000000123456789, -1e9, -6795364578871345152, 1<<63 - 1} {
		emit("format-time", strconv.FormatInt(n, 10), time.Unix(0, n).UTC().Format(time.RFC3339Nano))
	}
	for i := 0; i < 300; i++ {
		n := r.Int63() - r.Int63()
		if i%2 == 0 {
			n -= n % 1e9
		}
		emit("format-time", strconv.FormatInt(n, 10), time.Unix(0, n).UTC().Format(time.RFC3339Nano))
	}

	dates := append([]string{}, hardDates...)
	layouts := []string{http.TimeFormat, time.RFC850, time.ANSIC}
	for i := 0; i < 2500; i++ {
		t := randTime(r)
		var s string
		if i%6 == 5 {
			s = strconv.Itoa(r.Intn(100000) - 100)
		} else {
			s = t.Format(layouts[i%3])
			if i%3 == 1 {
				s = strings.Replace(s, "UTC", []string{"GMT", "PST", "UTC", "GMT-2", "EST"}[r.Intn(5)], 1)
			}
		}
		dates = append(dates, mutateDate(r, s))
	}
	for _, s := range dates {
		emit("retry-after", s, parseRetryAfterRef(s))
	}
}

// ---- manifest rules, written out as the rules read ----

// Dotted numeric comparison: a part that is not a decimal integer, or is
// missing, counts as 0.
func versionLessRef(a, b string) bool {
	pa, pb := strings.Split(a, "."), strings.Split(b, ".")
	n := len(pa)
	if len(pb) > n {
		n = len(pb)
	}
	part := func(p []string, i int) int {
		if i >= len(p) {
			return 0
		}
		v, err := strconv.Atoi(p[i])
		if err != nil {
			return 0
		}
		return v
	}
	for i := 0; i < n; i++ {
		if x, y := part(pa, i), part(pb, i); x != y {
			return x < y
		}
	}
	return false
}

// Trimmed and lower-cased; "stable" is the default channel, "".
func normaliseChannelRef(name string) string {
	s := strings.ToLower(strings.TrimSpace(name))
	if s == "stable" {
		return ""
	}
	return s
}

func versionPart(r *rand.Rand) string {
	switch r.Intn(10) {
	case 0:
		return ""
	case 1:
		return []string{"0-beta", "+5", "-3", "rc1", " 1", "1 ", "007", "9223372036854775807",
			"9223372036854775808", "-9223372036854775808", "+", "-", "٣", "1_0"}[r.Intn(14)]
	}
	return strconv.Itoa(r.Intn(12))
}

func manifestCases(r *rand.Rand) {
	versions := []string{"1.5", "1.5.0", "1.5.1", "1.9.9", "1.10.0", "", ".", "1..2", "1.6.1170.0", "1.6.640"}
	for i := 0; i < 1500; i++ {
		parts := make([]string, 1+r.Intn(4))
		for j := range parts {
			parts[j] = versionPart(r)
		}
		versions = append(versions, strings.Join(parts, "."))
	}
	for i := 0; i < 3000; i++ {
		a, b := versions[r.Intn(len(versions))], versions[r.Intn(len(versions))]
		if i < 100 {
			a = versions[i%10]
			b = versions[(i/10)%10]
		}
		emit("version-less", a, b, strconv.FormatBool(versionLessRef(a, b)))
	}
	channels := []string{"stable", " Stable\t", "STABLE", "Beta", "beta", "\u00a0BETA\u3000", "ŞTABLE",
		"\u212aelvin", "İstanbul", "ΣΑΣ", "stable\u200b", "ſtable", "\xffBeta", "ÀÉÎ", "ǅ", ""}
	for i := 0; i < 1200; i++ {
		channels = append(channels, randString(r, 6))
	}
	for _, c := range channels {
		emit("channel", c, normaliseChannelRef(c))
	}
}

func main() {
	path := flag.String("out", "oracle-cases.txt", "where to write the cases")
	seed := flag.Int64("seed", 20, "the generator's seed")
	flag.Parse()
	f, err := os.Create(*path)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	out = bufio.NewWriter(f)
	r := rand.New(rand.NewSource(*seed))
	fmtCases(r)
	unicodeCases()
	jsonStringCases(r)
	configCases(r)
	settingsCases(r)
	timeCases(r)
	manifestCases(r)
	if err := out.Flush(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if err := f.Close(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
