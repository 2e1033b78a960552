// hjson-go (Debian's golang-github-hjson-hjson-go-dev) reading and writing a plant file, timed as
// peer_compare times tevo: seconds per operation, the best of five rounds of at least 0.2 s
// after a warm-up.
package main

import (
	"fmt"
	"os"
	"time"

	"github.com/hjson/hjson-go"
)

func secondsPerOp(op func()) float64 {
	round := func(atLeast float64) float64 {
		n := 0
		t0 := time.Now()
		for {
			op()
			n++
			if e := time.Since(t0).Seconds(); e >= atLeast {
				return e / float64(n)
			}
		}
	}
	round(0.1)
	best := 1e30
	for r := 0; r < 5; r++ {
		if s := round(0.2); s < best {
			best = s
		}
	}
	return best
}

func main() {
	data, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var doc interface{}
	if err := hjson.Unmarshal(data, &doc); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	read := secondsPerOp(func() {
		var v interface{}
		if err := hjson.Unmarshal(data, &v); err != nil {
			panic(err)
		}
	})
	write := secondsPerOp(func() {
		if _, err := hjson.Marshal(doc); err != nil {
			panic(err)
		}
	})
	fmt.Printf("{\"read\": %.9g, \"write\": %.9g}\n", read, write)
}
